// SPDX-License-Identifier: Apache-2.0
// ORV_API.ORVApi: the bank's API object. A caller first gives its access code through the
// write-only property openkey; the members that serve data require it.

#include <algorithm>
#include <string>

#include "Api.h"
#include "com/Component.h"
#include "win32/Win32.h"

namespace tawqi::api {

namespace {

constexpr const char* kClassId = "ORV_API.ORVApi";
constexpr std::size_t kAccessCodeLength = 6;

bool IsAccessCode(const std::string& text) {
    return text.size() == kAccessCodeLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes as long whatever the texts hold, so the time of a refusal tells nothing of the code.
bool SameCode(std::string_view given, std::string_view expected) {
    unsigned diff = given.size() == expected.size() ? 0u : 1u;
    const std::size_t n = std::max(given.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        const unsigned b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0u;
        diff |= a ^ b;
    }
    return diff == 0;
}

}  // namespace

std::string_view TrimBlanks(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

void Session::Require() const {
    if (!opened) vb::Raise(kNotOpened, "لم يُفتح كائن الواجهة: يجب إدخال رمز الوصول أولاً");
}

EntryStore::EntryStore(std::string typeName, std::shared_ptr<const Session> session,
                       std::string getter, std::string setter)
    : Dispatch(std::move(typeName)), session_(std::move(session)) {
    Function(std::move(getter), [this](std::span<vb::Variant> args) {
        Begin(args, 2);
        return vb::Variant(Read(args[0].ToText(), args[1].ToText()));
    });
    // The value is passed by reference, as the caller declares it; it is not written to.
    Function(std::move(setter), [this](std::span<vb::Variant> args) {
        Begin(args, 3);
        Write(args[0].ToText(), args[1].ToText(), args[2].ToText());
        return vb::Variant();
    });
}

void EntryStore::Begin(std::span<vb::Variant> args, std::size_t count) const {
    if (args.size() != count) vb::Raise(vb::err::kWrongArguments);
    session_->Require();
}

class ApiObject : public com::Dispatch {
public:
    ApiObject()
        : Dispatch("ORVApi"),
          session_(std::make_shared<Session>()),
          iniFile_(MakeIniFile(session_)),
          registry_(MakeRegistry(session_)) {
        // Write-only: the code is never read back.
        Property("openkey", nullptr, [this](std::span<vb::Variant> args, const vb::Variant& value) {
            if (!args.empty()) vb::Raise(vb::err::kWrongArguments);
            SetAccessCode(value);
        });
        // One object each for the whole life of this one: INIFile keeps the file it was
        // pointed at from one call to the next.
        Property("INIFile", [this](std::span<vb::Variant> args) { return Part(args, iniFile_); });
        Property("Regestry", [this](std::span<vb::Variant> args) { return Part(args, registry_); });
    }

private:
    void SetAccessCode(const vb::Variant& value) {
        // A rejected code also withdraws an earlier one: the object is never left open by
        // mistake.
        session_->opened = false;
        std::string text;
        if (value.IsText() || value.IsNumber()) text = value.ToText();
        if (!IsAccessCode(text)) vb::Raise(vb::err::kInvalidProcedureCall, "رمز الوصول غير صالح");
        // Without an installation code no code opens the object: SRun refuses then too.
        std::string expected = win32::InstallSetting("ApiAccessCode");
        const bool same = !expected.empty() && SameCode(text, expected);
        std::fill(expected.begin(), expected.end(), '\0');
        std::fill(text.begin(), text.end(), '\0');
        if (!same) vb::Raise(vb::err::kInvalidProcedureCall, "رمز الوصول غير صالح");
        session_->opened = true;
    }

    vb::Variant Part(std::span<vb::Variant> args, const vb::ObjectRef& part) const {
        if (!args.empty()) vb::Raise(vb::err::kWrongArguments);
        session_->Require();
        return vb::Variant(part);
    }

    std::shared_ptr<Session> session_;
    vb::ObjectRef iniFile_;
    vb::ObjectRef registry_;
};

}  // namespace tawqi::api

TAWQI_COMPONENT_ENTRY(classId) {
    const tawqi::com::CaseInsensitiveLess less;
    if (!less(classId, tawqi::api::kClassId) && !less(tawqi::api::kClassId, classId))
        return new tawqi::api::ApiObject;
    return nullptr;
}
