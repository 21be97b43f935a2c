"""Independent checks with PyNaCl, driven by the record tests.

verify PK MSG SIG          exit 0 when SIG is a valid signature of MSG under PK
sign SEED MSG              print "PK SIG" of MSG signed by the key of SEED
open SEED PEER NONCE CT    derive the seal key for (SEED, PEER), open CT, print the plaintext
All values are hex.
"""
import hashlib
import sys

import nacl.bindings as b
import nacl.exceptions
import nacl.signing

LABEL = b"talvex-addr-seal/1"


def main(argv):
    cmd, args = argv[1], [bytes.fromhex(a) for a in argv[2:]]
    if cmd == "verify":
        pk, msg, sig = args
        try:
            nacl.signing.VerifyKey(pk).verify(msg, sig)
        except nacl.exceptions.BadSignatureError:
            return 1
        return 0
    if cmd == "sign":
        seed, msg = args
        key = nacl.signing.SigningKey(seed)
        print(bytes(key.verify_key).hex(), key.sign(msg).signature.hex())
        return 0
    if cmd == "open":
        seed, peer, nonce, ct = args
        scalar = hashlib.sha512(seed).digest()[:32]
        u = b.crypto_sign_ed25519_pk_to_curve25519(peer)
        shared = b.crypto_scalarmult(scalar, u)
        key = hashlib.sha256(LABEL + shared).digest()
        print(b.crypto_aead_xchacha20poly1305_ietf_decrypt(ct, None, nonce, key).hex())
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
