// SPDX-License-Identifier: MIT
#include "os/sha256.h"

#include <openssl/evp.h>

namespace kestrove {

namespace {

// Computes SHA-256 through OpenSSL's EVP calls; an error in any step sticks in failed_, so Add
// reports nothing and Finish gives the verdict for the whole run.
EVP_MD_CTX* Context(void* state) { return static_cast<EVP_MD_CTX*>(state); }

}  // namespace

Sha256::Sha256() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        context = nullptr;
    }
    state_ = context;
    failed_ = context == nullptr;
}

// EVP_MD_CTX_free accepts null, which state_ is after a failed construction.
Sha256::~Sha256() { EVP_MD_CTX_free(Context(state_)); }

void Sha256::Add(const void* data, size_t size) {
    if (!failed_ && EVP_DigestUpdate(Context(state_), data, size) != 1) failed_ = true;
}

bool Sha256::Finish(uint8_t (&digest)[SHA256_BYTES]) {
    unsigned int length = 0;
    // failed_ is tested first, so a null context never reaches OpenSSL.
    if (failed_ || EVP_DigestFinal_ex(Context(state_), digest, &length) != 1 || length != SHA256_BYTES) failed_ = true;
    return !failed_;
}

}  // namespace kestrove
