// ORV_API.ORVApi: the bank's API object. A caller first gives its access code through the
// write-only property openkey; the members that serve data require it.

#include <algorithm>
#include <string>

#include "com/Component.h"

namespace tawqi::api {

namespace {

constexpr const char* kClassId = "ORV_API.ORVApi";
constexpr std::size_t kAccessCodeLength = 6;

bool IsAccessCode(const std::string& text) {
    return text.size() == kAccessCodeLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

class ApiObject : public com::Dispatch {
public:
    ApiObject() : Dispatch("ORVApi") {
        // Write-only: the code is never read back.
        Property("openkey", nullptr, [this](std::span<vb::Variant> args, const vb::Variant& value) {
            if (!args.empty()) vb::Raise(vb::err::kWrongArguments);
            SetAccessCode(value);
        });
        // INIFile and Regestry go here; each starts by requiring Unlocked().
    }

private:
    void SetAccessCode(const vb::Variant& value) {
        // A rejected code also withdraws an earlier one: the object is never left open by
        // mistake.
        accessCode_.clear();
        std::string text;
        if (value.IsText() || value.IsNumber()) text = value.ToText();
        if (!IsAccessCode(text))
            vb::Raise(vb::err::kInvalidProcedureCall, "رمز الوصول غير صالح");
        accessCode_ = std::move(text);
    }

    // Whether a valid access code has been given.
    [[maybe_unused]] bool Unlocked() const { return !accessCode_.empty(); }

    std::string accessCode_;
};

}  // namespace tawqi::api

TAWQI_COMPONENT_ENTRY(classId) {
    const tawqi::com::CaseInsensitiveLess less;
    if (!less(classId, tawqi::api::kClassId) && !less(tawqi::api::kClassId, classId))
        return new tawqi::api::ApiObject;
    return nullptr;
}
