#!/usr/bin/env python3
"""An independent reader and writer of vault documents, for the page's interoperability tests.

  vault_interop.py make   stdin: {"password", "salt", "iterations", "checkIv", "marker", "entries": [[id, secret, iv], ...]}
                          stdout: the document (salt and IVs given in Base64)
  vault_interop.py open   stdin: {"password", "marker", "document": <document text>}
                          stdout: {"check": <decrypted check marker>, "entries": {id: secret}}

PBKDF2-HMAC-SHA-256 (the document's iteration count, 100000 when missing) gives a 256-bit key;
every entry is AES-256-GCM with a 12-byte IV, the 16-byte tag appended to the ciphertext.
"""
import base64
import json
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC


def derive(password, salt, iterations):
    kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=iterations)
    return AESGCM(kdf.derive(password.encode("utf-8")))


def seal(aead, iv_b64, text):
    iv = base64.b64decode(iv_b64)
    sealed = aead.encrypt(iv, text.encode("utf-8"), None)
    return {"iv": base64.b64encode(iv).decode(), "ciphertext": base64.b64encode(sealed).decode()}


def unseal(aead, entry):
    opened = aead.decrypt(base64.b64decode(entry["iv"]), base64.b64decode(entry["ciphertext"]), None)
    return opened.decode("utf-8", errors="replace")


def main():
    request = json.load(sys.stdin)
    if sys.argv[1] == "make":
        aead = derive(request["password"], base64.b64decode(request["salt"]), request["iterations"])
        document = {
            "version": 1,
            "salt": request["salt"],
            "iterations": request["iterations"],
            "check": seal(aead, request["checkIv"], request["marker"]),
            "entries": {entry_id: seal(aead, iv, secret) for entry_id, secret, iv in request["entries"]},
        }
        print(json.dumps(document, indent=2))
    else:
        document = json.loads(request["document"])
        aead = derive(request["password"], base64.b64decode(document["salt"]), document.get("iterations") or 100000)
        result = {
            "check": unseal(aead, document["check"]),
            "entries": {entry_id: unseal(aead, entry) for entry_id, entry in document.get("entries", {}).items()},
        }
        print(json.dumps(result))


if __name__ == "__main__":
    main()
