// SPDX-License-Identifier: Apache-2.0
// A stand-in component for the tests that must provoke what the real one cannot be made to do:
// a given call that fails, a null in a column. It answers by member name like any component,
// records every call in order ("System.AppId=17", "System.Login(u,p)"), and hands out child
// objects for dotted members ("System", "Account").
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/Component.h"

namespace tawqi::testing {

class StandIn : public vb::Object {
public:
    using Answer = std::function<vb::Variant(std::span<vb::Variant> args)>;

    static std::shared_ptr<StandIn> Make() { return std::shared_ptr<StandIn>(new StandIn("", nullptr)); }

    // What a member answers; "System.Login" names the member Login of the child System.
    StandIn& On(const std::string& path, Answer answer) {
        root().answers_[vb::LowerAscii(path)] = std::move(answer);
        return *this;
    }
    StandIn& Returns(const std::string& path, vb::Variant value) {
        return On(path, [value](std::span<vb::Variant>) { return value; });
    }
    // The member raises this error, as a failing component does.
    StandIn& Fails(const std::string& path, int number, std::string description) {
        return On(path, [number, description](std::span<vb::Variant>) -> vb::Variant {
            throw vb::VbError(number, description);
        });
    }

    const std::vector<std::string>& calls() const { return root().calls_; }
    vb::Variant AsVariant() { return vb::Variant(vb::ObjectRef(shared_from_this())); }

    vb::Variant Invoke(std::string_view member, vb::CallKind kind,
                       std::span<vb::Variant> args) override {
        const std::string path = prefix_.empty() ? std::string(member) : prefix_ + "." + std::string(member);
        std::string record = path;
        if (kind == vb::CallKind::Put) {
            record += "=" + Text(args.back());
        } else if (!args.empty()) {
            record += "(";
            for (std::size_t i = 0; i < args.size(); ++i) record += (i ? "," : "") + Text(args[i]);
            record += ")";
        }
        root().calls_.push_back(record);
        auto& answers = root().answers_;
        if (auto it = answers.find(vb::LowerAscii(path)); it != answers.end()) return it->second(args);
        if (kind == vb::CallKind::Put) return {};
        // An unscripted member without arguments is a child object: BankObj.System.
        if (args.empty()) {
            auto& child = children_[vb::LowerAscii(path)];
            if (!child) child = std::shared_ptr<StandIn>(new StandIn(path, &root()));
            return vb::Variant(vb::ObjectRef(child));
        }
        return {};
    }

private:
    StandIn(std::string prefix, StandIn* root) : prefix_(std::move(prefix)), root_(root) {}
    StandIn& root() { return root_ ? *root_ : *this; }
    const StandIn& root() const { return root_ ? *root_ : *this; }
    static std::string Text(const vb::Variant& v) {
        if (v.IsNull()) return "Null";
        if (v.IsObject()) return "Object";
        return v.ToText();
    }

    std::string prefix_;
    StandIn* root_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, std::shared_ptr<StandIn>> children_;
    std::vector<std::string> calls_;
};

}  // namespace tawqi::testing
