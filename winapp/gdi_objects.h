// SPDX-License-Identifier: MIT
// Owners of the window's GDI objects (fonts, bitmaps): each deleted once, by its owner.
#pragma once

#include <windows.h>

#include <utility>

namespace kestrove::winapp {

// Holds one GDI handle and calls DeleteObject on it when the owner dies, is reset or takes over
// another's. Moving leaves null in the source, so two owners never delete the same handle; copying
// is barred for that reason. Get only lends the handle, which must not be used after its owner
// lets go.
template <typename T>
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(T object) : object_(object) {}
    ~GdiObject() { Reset(); }
    GdiObject(GdiObject&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GdiObject& operator=(GdiObject&& other) noexcept {
        if (this != &other) {
            Reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;

    T Get() const { return object_; }
    void Reset() {
        if (object_) DeleteObject(object_);
        object_ = nullptr;
    }

private:
    T object_ = nullptr;
};

using Font = GdiObject<HFONT>;
using Bitmap = GdiObject<HBITMAP>;

}  // namespace kestrove::winapp
