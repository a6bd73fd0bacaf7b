"""What a call's arguments say about the risk a code rule names, and which
names of a file stand for a risky function (aliases).

Each table here is keyed by rule id; a rule of another pack, or a user's,
has no entry and keeps its line match (confirmed in code, medium).
"""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

from zelvar.syntax_sources import CONSTANT, HIGH, Origins, first_argument

# Rules whose call is a sink: the origin of its first argument decides.
SINKS = frozenset(("SEC-007", "ZA-001", "ZA-002", "ZA-003", "ZA-005", "ZA-006", "ZA-008", "ZA-030"))
# Sinks whose pattern names the function called: a match elsewhere in a call
# (the name passed as an argument) is none of theirs.
NAMED_SINKS = SINKS - {"ZA-002"}
# Rules that name a function or class: only its call is a finding (not
# `isinstance(tool, ShellTool)`, an import, or a name in a list).
CALLED = NAMED_SINKS | {"ZA-010", "ZA-012"}
# Rules a line outside multi-line strings decides alone: a class or a model
# call named and called there (their findings need no value's origin).
LINE_DECIDED = frozenset(("ZA-010", "ZA-012", "ALN-001"))
# A mock's expectations are not calls: `run.assert_called_once_with(cmd, shell=True)`.
EXPECTATIONS = frozenset((b"assert_called_with", b"assert_called_once_with", b"assert_any_call",
                          b"assert_has_calls", b"assert_awaited_with", b"assert_awaited_once_with"))


def expectation(callee: bytes) -> bool:
    """Whether a call states what a mock expects (`m.assert_called_with(...)`,
    `mock.call(...)`) rather than doing it."""
    return callee in (b"call", b"mock.call") or callee.rsplit(b".", 1)[-1] in EXPECTATIONS
# Sinks that run a shell: a constant command is no finding.
SHELL = frozenset(("SEC-007", "ZA-002", "ZA-003"))
# Sinks reported only when the value comes from a model, a tool's input or a
# request: their methods (`.execute(`, `.sendline(`) have many harmless uses.
ONLY_HIGH = frozenset(("ZA-030",))
# A switch written in code (a literal True/False where the rule says): high.
SWITCHES = frozenset(("ZA-004", "ZA-007", "ZA-011", "ZA-020"))
# Rules whose pattern reads a string's text (`"npx"`, `["*"]`): matched on the
# line as written, where the match is in code or in a string that is a value
# (not a comment, not a docstring).
IN_VALUES = frozenset(("ZA-011", "ZA-031", "ZA-032", "AGT-001"))
# Of those, the rules whose match starts inside the string (`"npx"`); the
# others start with a name in code (`additional_authorized_imports=["*"]`).
STRING_VALUES = frozenset(("ZA-031", "ZA-032", "AGT-001"))  # AGT-001: persona = "pretend_human"
# Inventory: a model call, a vector-store write. Low unless a sink confirms a risk.
INVENTORY = frozenset(("ALN-001", "SEC-002"))


def keyword(call: Any, name: bytes) -> Any:
    """The value of keyword argument `name` of a Python call, or None."""
    arguments = call.child_by_field_name("arguments")
    for child in arguments.named_children if arguments is not None else ():
        if child.type == "keyword_argument":
            key = child.child_by_field_name("name")
            if key is not None and key.text == name:
                return child.child_by_field_name("value")
    return None


def _is_true(node: Any) -> bool:
    return node is not None and node.text == b"True"


def no_shell(call: Any, callee: bytes) -> bool:
    """Whether a shell row's call cannot inject a command: no shell=True, and
    a literal command, or a subprocess call given a list (no shell reads a
    list: each item is one argument of the program)."""
    shell = keyword(call, b"shell")
    if shell is not None and shell.text != b"False":
        return False
    first = first_argument(call)
    if first is None:
        return False
    if first.type in ("list", "tuple", "list_comprehension", "array") and (
            callee.startswith(b"subprocess.") or callee.rsplit(b".", 1)[-1] in _ARGUMENT_LISTS):
        return True
    return False


# Calls that take the program and its arguments as a list.
_ARGUMENT_LISTS = frozenset((b"run", b"call", b"Popen", b"check_output", b"check_call", b"spawn",
                             b"execFile", b"execFileSync"))


def safe_arguments(rule_id: str, call: Any) -> bool:
    """Whether the call's own arguments take away the risk the rule names,
    wherever they are written (`torch.load(\\n path,\\n weights_only=True)`)."""
    if rule_id == "ZA-006":
        return _is_true(keyword(call, b"weights_only"))
    if rule_id == "ZA-008":
        loader = keyword(call, b"Loader")
        return loader is not None and loader.text.rsplit(b".", 1)[-1] in (b"SafeLoader", b"CSafeLoader",
                                                                           b"BaseLoader")
    return False


def confidence(rule_id: str, call: Any | None, callee: bytes) -> str | None:
    """The confidence of a rule's finding at `call` (None: no finding)."""
    if rule_id in INVENTORY:
        return "low"
    if rule_id in SWITCHES:
        return "high"
    if rule_id not in SINKS or call is None:
        return "medium"
    if rule_id in SHELL and no_shell(call, callee):
        return None
    argument = first_argument(call)
    shell = keyword(call, b"shell")
    if (rule_id in SHELL and argument is not None and argument.type in ("list", "tuple")
            and shell is not None and shell.text != b"True"):
        return "low"  # a list of arguments, with a shell only where a variable says (`shell=use_shell`)
    if argument is None:
        return None if rule_id in ONLY_HIGH else "medium"
    origin = Origins(call).of(argument)
    if origin == HIGH:
        return "high"
    if rule_id in ONLY_HIGH:
        return None
    if origin == CONSTANT:
        return None if rule_id in SHELL else "low"
    return "medium"


# ---- aliases ------------------------------------------------------------------

# Functions and modules a file may bind to another name, by their full name.
RISKY_FUNCTIONS = frozenset((
    b"os.system", b"os.popen", b"subprocess.getoutput", b"subprocess.getstatusoutput",
    b"subprocess.run", b"subprocess.call", b"subprocess.Popen", b"subprocess.check_output",
    b"pickle.load", b"pickle.loads", b"dill.load", b"dill.loads", b"cloudpickle.load",
    b"cloudpickle.loads", b"yaml.load", b"yaml.unsafe_load", b"torch.load", b"eval", b"exec",
    b"compile", b"builtins.eval", b"builtins.exec",
))
RISKY_MODULES = frozenset((b"os", b"subprocess", b"pickle", b"dill", b"cloudpickle", b"yaml", b"torch",
                           b"builtins"))


def bindings(node: Any) -> dict[bytes, bytes]:
    """The names an import or an assignment binds to a risky function or
    module: {local name: full name}."""
    out: dict[bytes, bytes] = {}
    if node.type == "import_statement":
        for child in node.named_children:
            if child.type == "aliased_import":
                name, alias = child.child_by_field_name("name"), child.child_by_field_name("alias")
                if name is not None and alias is not None and name.text in RISKY_MODULES:
                    out[alias.text] = name.text
    elif node.type == "import_from_statement":
        module = node.child_by_field_name("module_name")
        if module is None or module.text not in RISKY_MODULES:
            return out
        for child in node.named_children[1:]:
            name, alias = child, child
            if child.type == "aliased_import":
                name, alias = child.child_by_field_name("name"), child.child_by_field_name("alias")
            if name is None or alias is None:
                continue
            full = module.text + b"." + name.text
            if full in RISKY_FUNCTIONS:
                out[alias.text] = full
    elif node.type == "assignment":
        left, right = node.child_by_field_name("left"), node.child_by_field_name("right")
        if (left is not None and right is not None and left.type == "identifier"
                and right.type in ("identifier", "attribute") and right.text in RISKY_FUNCTIONS):
            out[left.text] = right.text
    return out


# ---- checks of a whole call or mapping ----------------------------------------

def container(node: Any) -> Any:
    """The nearest call or mapping around `node` (what configures a server)."""
    while node is not None and node.type not in ("call", "call_expression", "new_expression",
                                                 "dictionary", "object"):
        node = node.parent
    return node


def _command_words(node: Any) -> list[bytes]:
    """The words of a command held in `node`: from the string that starts
    with a launcher (`"npx"`, `"npx -y pkg"`) on, the words of that string and
    of the lists and arrays after it (`args=[...]`); not a mapping's keys,
    not other strings (a message that mentions npx)."""
    out: list[bytes] = []
    started = False
    stack = [node]
    while stack:
        current = stack.pop()
        if current.type in ("string_content", "string_fragment"):
            words = current.text.split()
            before = current.prev_named_sibling
            if (not started and words and words[0] in _LAUNCHERS and (before is None or before.type == "string_start")
                    and (any(c in words[1] for c in (b"-", b"/", b"@")) if len(words) > 1
                         else _starts_command(current.parent))):
                # "npx", "npx -y pkg", "uvx mcp-server-x"; not a sentence ("npx is required")
                started = True
                out.extend(words)
            elif started and _in_list(current):
                out.extend(words)
            continue
        if current.type == "pair":  # a mapping's key names a field, it is no word of the command
            value = current.child_by_field_name("value")
            if value is not None:
                stack.append(value)
            continue
        stack.extend(reversed(current.children))
    return out


def _starts_command(string: Any) -> bool:
    """Whether a string that is only a launcher's name is a command: the
    value of a `command` keyword or key, or the first item of a list (not an
    argument of `find_command("npx")`)."""
    holder = string.parent if string is not None else None
    if holder is None:
        return False
    if holder.type in ("keyword_argument", "pair"):
        key = holder.child_by_field_name("name") or holder.child_by_field_name("key")
        return key is not None and b"command" in key.text.lower()
    return holder.type in ("list", "array") and holder.named_children[0] == string


def _in_list(node: Any) -> bool:
    while node is not None and node.type not in ("list", "array", "tuple"):
        if node.type in ("call", "call_expression", "dictionary", "object", "pair", "keyword_argument"):
            return False
        node = node.parent
    return node is not None


_LAUNCHERS = frozenset((b"npx", b"uvx", b"bunx", b"pipx"))


def unpinned_package(node: Any) -> str | None:
    """ZA-032: an MCP server (or any tool) started with npx/uvx and a package
    without a version: `npx -y pkg`, `uvx pkg`. Pinned: `pkg@1.2.3`,
    `@scope/pkg@1.2.3`, `pkg==1.2.3`, `--from pkg==1.2.3`, a local path."""
    held = container(node)
    if held is None:
        return None
    words = _command_words(held)
    if not words:
        return None
    rest = words[1:]
    if rest[:1] in ([b"run"], [b"dlx"]):
        rest = rest[1:]
    for at, package in enumerate(rest):
        if package == b"--from" and at + 1 < len(rest):
            package = rest[at + 1]
        elif package.startswith(b"-"):
            continue
        if (package.startswith((b".", b"/", b"~", b"{")) or b"://" in package or b"==" in package
                or package.rfind(b"@") > 0):
            return None
        return "medium"  # a name run unpinned; whether it is a real server, the name does not say
    return None


_NOTEBOOK = (b"jupyter", b"kernelgateway", b"notebook", b"jupyterlab", b"ipykernel", b"enterprise_gateway")


def open_notebook(node: Any) -> str | None:
    """ZA-031: a notebook or kernel server bound to every interface with no
    token: `jupyter kernelgateway --ip=0.0.0.0` without a token option, or
    with an empty one."""
    held = container(node)
    if held is None:
        return None
    text = held.text
    lower = text.lower()
    if not any(name in lower for name in _NOTEBOOK):
        return None
    import re

    for token in re.finditer(rb"token\W{0,3}=\s*(''|\"\"|['\"]\s*[,\])]|[,\])\s]|$)?", text, re.I):
        if token[1] is None:
            return None  # a token is set (to a value or an expression)
    return "high"


_SECRET_NAMES = frozenset((
    b"api_key", b"apikey", b"access_token", b"auth_token", b"refresh_token", b"bearer_token",
    b"id_token", b"secret", b"secret_key", b"client_secret", b"password", b"passwd", b"token",
    b"private_key", b"session_token", b"apiKey", b"accessToken", b"authToken", b"clientSecret",
))
_LOG_CALLS = frozenset((b"debug", b"info", b"warning", b"warn", b"error", b"exception", b"critical",
                        b"log", b"print", b"trace"))
# Calls that make a secret safe to show, or show something else about it.
_SAFE_WRAPPERS = frozenset((b"len", b"bool", b"type", b"mask", b"redact", b"hash", b"isinstance",
                            b"mask_secret", b"redacted", b"sha256", b"hashlib.sha256"))


def logged_secret(call: Any) -> str | None:
    """ZA-033: a log or print call given a variable or attribute named for a
    secret (`logger.info(f"key {api_key}")`); its mere name in the text, its
    length, or a masked form is not."""
    if call is None:
        return None
    function = call.child_by_field_name("function")
    if function is None or function.text.rsplit(b".", 1)[-1] not in _LOG_CALLS:
        return None
    arguments = call.child_by_field_name("arguments")
    stack = list(arguments.named_children) if arguments is not None else []
    while stack:
        node = stack.pop()
        kind = node.type
        if kind in ("call", "call_expression"):
            inner = node.child_by_field_name("function")
            if inner is not None and inner.text.rsplit(b".", 1)[-1] in _SAFE_WRAPPERS:
                continue
        if kind in ("subscript", "subscript_expression", "comment", "string_content", "string_fragment"):
            continue  # token[:4] shows a part
        if kind in ("identifier", "attribute", "member_expression"):
            name = node.text.rsplit(b".", 1)[-1]
            if name in _SECRET_NAMES:
                return "medium"  # told by its name: it may hold the name of a secret, not its value
            if kind != "identifier":
                stack.extend(node.named_children[:1])
            continue
        if kind == "keyword_argument":
            value = node.child_by_field_name("value")
            if value is not None:
                stack.append(value)
            continue
        stack.extend(node.named_children)
    return None


# Rules decided by a check of the call or mapping around the match (the
# argument ZA-033's check takes is the call itself).
CHECKS = {"ZA-031": open_notebook, "ZA-032": unpinned_package, "ZA-033": logged_secret}
