#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

// Owning handles for the OpenSSL objects the crypto code creates.
namespace Evp {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
    void operator()(EVP_MD* p) const { EVP_MD_free(p); }
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
    // Big numbers may hold private key parts.
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

using Pkey = std::unique_ptr<EVP_PKEY, Free>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Free>;
using Cipher = std::unique_ptr<EVP_CIPHER, Free>;
using Md = std::unique_ptr<EVP_MD, Free>;
using BnCtx = std::unique_ptr<BN_CTX, Free>;
using Bn = std::unique_ptr<BIGNUM, Free>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Free>;
using Params = std::unique_ptr<OSSL_PARAM, Free>;

// Algorithms fetched once: implicit fetches on every call are slow in OpenSSL 3.
const EVP_MD* sha256();
const EVP_CIPHER* aesCbc(int keyBytes); // 16, 24 or 32; null otherwise

inline const unsigned char* u8(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
inline unsigned char* u8(char* p) { return reinterpret_cast<unsigned char*>(p); }

} // namespace Evp
