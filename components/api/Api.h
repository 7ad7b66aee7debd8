// Inside the API object: the state its parts share and the errors they raise.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vb/Variant.h"

namespace tawqi::api {

// The component's own errors, numbered from the base that component errors start at, so that
// they never collide with the runtime's.
inline constexpr int kComponentErrorBase = -2147221504;  // 0x80040000
inline constexpr int kNotOpened = kComponentErrorBase + 1;
inline constexpr int kKeyRefused = kComponentErrorBase + 2;
inline constexpr int kNotInFileEncoding = kComponentErrorBase + 3;
inline constexpr int kBadName = kComponentErrorBase + 4;

// Whether the caller has given a correct access code. Shared by the object and the objects it
// hands out, so that a rejected code closes all of them at once.
struct Session {
    bool opened = false;
    // Raises kNotOpened unless opened.
    void Require() const;
};

// The objects behind the properties INIFile and Regestry.
vb::ObjectRef MakeIniFile(std::shared_ptr<const Session> session);
vb::ObjectRef MakeRegistry(std::shared_ptr<const Session> session);

// Without the spaces and tabs around it.
std::string_view TrimBlanks(std::string_view s);

}  // namespace tawqi::api
