// SPDX-License-Identifier: Apache-2.0
#include "com/Component.h"

#include <algorithm>

namespace tawqi::com {

// ASCII only: member names are identifiers, and a locale must not change how they match.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    // Compared as unsigned, so that the bytes of non-ASCII text sort the same way on every
    // platform, whether its char is signed or not.
    const auto less = [](char x, char y) {
        return static_cast<unsigned char>(vb::LowerAscii(x)) <
               static_cast<unsigned char>(vb::LowerAscii(y));
    };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), less);
}

bool Dispatch::Reach(std::string_view member, vb::CallKind kind, std::span<vb::Variant> args,
                     vb::Variant& result, std::optional<vb::VbError>& failure) {
    auto notSupported = [&]() -> bool {
        vb::Raise(vb::err::kMemberNotSupported,
                  vb::StandardDescription(vb::err::kMemberNotSupported) + ": " + TypeName() + "." +
                      std::string(member));
    };
    const auto found = members_.find(member);
    if (found == members_.end()) return notSupported();
    const Member& m = found->second;

    switch (kind) {
    case vb::CallKind::Get:
        if (m.get) return result = m.get(args), true;
        if (m.call) return result = m.call(args), true;
        if (m.attempt) return m.attempt(args, result, failure);
        break;
    case vb::CallKind::Method:
        // Late-bound callers reach indexed properties with call syntax: RecordArray(row, col).
        if (m.call) return result = m.call(args), true;
        if (m.attempt) return m.attempt(args, result, failure);
        if (m.get) return result = m.get(args), true;
        break;
    case vb::CallKind::Put:
        if (m.put) {
            if (args.empty()) vb::Raise(vb::err::kWrongArguments);
            m.put(args.first(args.size() - 1), args.back());
            result = vb::Variant();
            return true;
        }
        break;
    }
    return notSupported();
}

vb::Variant Dispatch::Invoke(std::string_view member, vb::CallKind kind,
                             std::span<vb::Variant> args) {
    vb::Variant result;
    std::optional<vb::VbError> failure;
    if (!Reach(member, kind, args, result, failure)) throw std::move(*failure);
    return result;
}

bool Dispatch::TryInvoke(std::string_view member, vb::CallKind kind, std::span<vb::Variant> args,
                         vb::Variant& result, std::optional<vb::VbError>& failure) {
    return Reach(member, kind, args, result, failure);
}

void Dispatch::Property(std::string name, Getter get, Putter put) {
    // Reuses an entry of the same name in any case. Defining a property again without a putter
    // makes it read-only, while a method stored under that name stays.
    Member& m = members_[std::move(name)];
    m.get = std::move(get);
    m.put = std::move(put);
}

void Dispatch::Function(std::string name, Method call) {
    members_[std::move(name)].call = std::move(call);
}

void Dispatch::AttemptFunction(std::string name, Attempt call) {
    members_[std::move(name)].attempt = std::move(call);
}

vb::Variant& Dispatch::Argument(std::span<vb::Variant> args, std::size_t index) {
    if (index >= args.size()) vb::Raise(vb::err::kWrongArguments);
    return args[index];
}

}  // namespace tawqi::com
