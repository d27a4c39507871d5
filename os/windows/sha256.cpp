// SPDX-License-Identifier: MIT
#include "os/sha256.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

namespace kestrove {

namespace {

// The provider and the hash object, closed in the reverse order.
struct HashState {
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~HashState() {
        if (hash) BCryptDestroyHash(hash);
        if (provider) BCryptCloseAlgorithmProvider(provider, 0);
    }
};

HashState* State(void* state) { return static_cast<HashState*>(state); }

bool Succeeded(NTSTATUS status) { return status >= 0; }

// One BCryptHashData call takes at most a ULONG of bytes.
constexpr size_t LARGEST_PART = 1u << 30;

}  // namespace

Sha256::Sha256() {
    auto* state = new HashState;
    state_ = state;
    // The hash object's memory is left to BCrypt (a null buffer).
    failed_ = !Succeeded(BCryptOpenAlgorithmProvider(&state->provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
              !Succeeded(BCryptCreateHash(state->provider, &state->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() { delete State(state_); }

void Sha256::Add(const void* data, size_t size) {
    auto* bytes = static_cast<const UCHAR*>(data);
    while (!failed_ && size > 0) {
        const size_t part = size < LARGEST_PART ? size : LARGEST_PART;
        // BCryptHashData only reads the input, whatever its pointer's type says.
        failed_ =
            !Succeeded(BCryptHashData(State(state_)->hash, const_cast<UCHAR*>(bytes), static_cast<ULONG>(part), 0));
        bytes += part;
        size -= part;
    }
}

bool Sha256::Finish(uint8_t (&digest)[SHA256_BYTES]) {
    if (!failed_) failed_ = !Succeeded(BCryptFinishHash(State(state_)->hash, digest, SHA256_BYTES, 0));
    return !failed_;
}

}  // namespace kestrove
