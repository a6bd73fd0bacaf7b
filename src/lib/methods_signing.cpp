// Python methods of the signing subsystem: Ed25519 identity keys and
// signatures, HMAC-SHA256 chain-hash signatures. None of them reads the
// engine state; malformed key, signature or hash texts are answers (None or
// False), never exceptions.
#include "lib/boundary.h"
#include "lib/methods.h"
#include "signing/ed25519.h"
#include "signing/hmac.h"

namespace zelvar::py {

// Takes no arguments; returns the new pair's private and public keys as PEM text and its
// fingerprint, a fresh pair on each call.
PyObject* generate_keypair(PyObject* self, PyObject*) {
  return guarded_call(self, [](EngineState&) -> PyRef {
    signing::Ed25519KeyPair pair;  // wipes its private key text on every path
    signing::generate_ed25519_keypair(pair);
    DictBuilder d;
    d.set("private_key_pem", to_py(pair.private_key()));
    d.set("public_key_pem", to_py(pair.public_key()));
    d.set("fingerprint", to_py(pair.fingerprint_text()));
    return d.finish();
  });
}

// Signs chain_hash with the hex private key; when the signer returns nothing, as for a malformed
// key, the answer is None rather than an exception.
PyObject* sign_ed25519(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call(self, [&](EngineState&) -> PyRef {
    // The hash comes first, then the key: this is the positional order callers use and the order
    // t[0] and t[1] reach the signer.
    static constexpr std::array<const char*, 2> kNames{"chain_hash", "private_key_hex"};
    std::array<PyObject*, 2> a{};
    std::array<std::string_view, 2> t{};
    if (!match_args<2>(args, kwargs, "ZelvarEngine.sign_ed25519", kNames, a)) return {};
    if (!as_texts(a, kNames, t)) return {};
    std::optional<std::string> signature = signing::sign_ed25519(t[0], t[1]);
    return signature ? to_py(*signature) : none();
  });
}

// Always returns a bool: a malformed hash, signature or key gives False, not an exception.
PyObject* verify_ed25519(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call(self, [&](EngineState&) -> PyRef {
    // The signature sits between the hash and the key; callers passing positionally must keep this
    // order.
    static constexpr std::array<const char*, 3> kNames{"chain_hash", "signature_hex",
                                                       "public_key_hex"};
    std::array<PyObject*, 3> a{};
    std::array<std::string_view, 3> t{};
    if (!match_args<3>(args, kwargs, "ZelvarEngine.verify_ed25519", kNames, a)) return {};
    if (!as_texts(a, kNames, t)) return {};
    return to_py_bool(signing::verify_ed25519(t[0], t[1], t[2]));
  });
}

// HMAC-SHA256 of chain_hash under secret_key, returned as the text of the tag, or None when no tag
// is made.
PyObject* sign_chain_hash(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call(self, [&](EngineState&) -> PyRef {
    static constexpr std::array<const char*, 2> kNames{"chain_hash", "secret_key"};
    std::array<PyObject*, 2> a{};
    std::array<std::string_view, 2> t{};
    if (!match_args<2>(args, kwargs, "ZelvarEngine.sign_chain_hash", kNames, a)) return {};
    if (!as_texts(a, kNames, t)) return {};
    std::optional<signing::HmacHex> tag = signing::sign_chain_hash(t[0], t[1]);
    // The str is built from the tag's data and size, so it holds exactly the tag's characters
    // without relying on a terminating null.
    return tag ? to_py(std::string_view(tag->data(), tag->size())) : none();
  });
}

// Unlike sign_chain_hash, this takes the signature between the hash and the secret; the result is
// a bool either way.
PyObject* verify_chain_hash(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded_call(self, [&](EngineState&) -> PyRef {
    static constexpr std::array<const char*, 3> kNames{"chain_hash", "signature", "secret_key"};
    std::array<PyObject*, 3> a{};
    std::array<std::string_view, 3> t{};
    if (!match_args<3>(args, kwargs, "ZelvarEngine.verify_chain_hash", kNames, a)) return {};
    if (!as_texts(a, kNames, t)) return {};
    return to_py_bool(signing::verify_chain_hash(t[0], t[1], t[2]));
  });
}

}  // namespace zelvar::py
