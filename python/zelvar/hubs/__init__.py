"""Hubs: the stores that delivered DAC blocks go to, chosen by URL.

- ``sqlite:///PATH`` keeps the blocks in an SQLite file: the embedded
  default, for one machine and for trying it out. The path follows the
  three slashes (``sqlite:///hub.db`` is relative to the current directory,
  ``sqlite:////var/lib/zelvar/hub.db`` absolute).
- ``postgresql://USER@HOST:PORT/DB`` (or ``postgres://``) keeps them in a
  PostgreSQL server that many machines deliver to; needs the psycopg
  package.

Both hold the table ``dac_blocks``, unique on the block key (the block's
identity, see ``zelvar._native.block_key``), so that delivering a block again
changes nothing: not even its received time; and ``delivery_manifests``,
each delivery's signed list of its blocks. The schema is created on first
use and its version kept in ``zelvar_hub_schema``.
"""

from __future__ import annotations

from zelvar.hubs.base import (SCHEMA_VERSION, Block, Hub, HubError, HubUnreachable, HubURLError,
                              Seal, StoredBlock, StoredManifest, redact)

__all__ = ["DEFAULT_HUB", "SCHEMA_VERSION", "Block", "Hub", "HubError", "HubURLError", "hub_scheme",
           "HubUnreachable", "Seal", "StoredBlock", "StoredManifest", "open_hub", "redact"]

DEFAULT_HUB = "sqlite:///.zelvar/hub.db"


def open_hub(url: str, *, create: bool = True) -> Hub:
    """Connects to the hub at `url` and makes sure its schema is in place.
    With create=False (for reading: verify) a hub that does not exist yet is
    not created: an SQLite file is opened read-only, and a missing schema is
    an error.

    Raises HubURLError for a URL that names no usable hub (unknown scheme,
    malformed, driver not installed), HubUnreachable when the hub cannot be
    reached, HubError when it refuses its schema.
    """
    scheme = hub_scheme(url)
    if scheme == "sqlite":
        from zelvar.hubs.sqlite import SqliteHub

        return SqliteHub(url, create=create)
    from zelvar.hubs.postgresql import PostgresHub

    return PostgresHub(url, create=create)


def hub_scheme(url: str) -> str:
    """The kind of hub `url` names ("sqlite" or "postgresql"), without
    connecting; HubURLError when it names none."""
    scheme, sep, _ = url.partition("://")
    if not sep:
        raise HubURLError(f"not a hub URL: {redact(url)!r} (use sqlite:///PATH or postgresql://...)")
    scheme = scheme.lower()
    if scheme == "sqlite":
        return scheme
    if scheme in ("postgresql", "postgres"):
        return "postgresql"
    raise HubURLError(f"unknown hub URL scheme {scheme!r} in {redact(url)!r} "
                      "(use sqlite:///PATH or postgresql://...)")
