// SPDX-License-Identifier: Apache-2.0
// Inside the API object: the state its parts share and the errors they raise.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "com/Component.h"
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

// An object whose two members read and write one text entry named by two texts (a section and
// a key; a key path and a value name), usable only while the session is open.
class EntryStore : public com::Dispatch {
protected:
    EntryStore(std::string typeName, std::shared_ptr<const Session> session, std::string getter,
               std::string setter);
    // Checks the argument count and that the session is open.
    void Begin(std::span<vb::Variant> args, std::size_t count) const;

private:
    virtual std::string Read(const std::string& a, const std::string& b) const = 0;
    virtual void Write(const std::string& a, const std::string& b,
                       const std::string& value) const = 0;
    std::shared_ptr<const Session> session_;
};

// The objects behind the properties INIFile and Regestry.
vb::ObjectRef MakeIniFile(std::shared_ptr<const Session> session);
vb::ObjectRef MakeRegistry(std::shared_ptr<const Session> session);

// Without the spaces and tabs around it.
std::string_view TrimBlanks(std::string_view s);

}  // namespace tawqi::api
