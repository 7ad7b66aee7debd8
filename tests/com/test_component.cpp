// SPDX-License-Identifier: Apache-2.0
// Tawqi.TestEcho: a component for the com layer's tests, loaded like a real one.

#include <stdexcept>

#include "com/Component.h"

namespace {

using tawqi::vb::Variant;
using Args = std::span<Variant>;

class TestEcho : public tawqi::com::Dispatch {
public:
    explicit TestEcho(int level = 0) : Dispatch("TestEcho"), level_(level) {
        // Writes into its argument, so by-reference and by-value passing differ.
        Function("Twice", [](Args args) {
            Variant& x = Argument(args, 0);
            x = Variant(2 * x.ToDouble());
            return x;
        });
        Function("Append", [](Args args) {
            Variant& text = Argument(args, 0);
            text = Variant(text.ToText() + Argument(args, 1).ToText());
            return text;
        });
        Function("WriteNull", [](Args args) {
            Argument(args, 0) = Variant::Null();
            return Variant();
        });
        // Writes, then fails: what it wrote must not reach the caller.
        Function("WriteThenFail", [](Args args) -> Variant {
            Argument(args, 0) = Variant("written");
            tawqi::vb::Raise(1001, "خطأ من المكوّن");
        });
        Function("Fail", [](Args) -> Variant { tawqi::vb::Raise(1001, "خطأ من المكوّن"); });
        Function("Crash", [](Args) -> Variant { throw std::runtime_error("disk on fire"); });
        Function("Count", [this](Args) { return Variant(++calls_); });
        Function("Calls", [this](Args) { return Variant(calls_); });

        Property("Child", [this](Args) {
            return Variant(tawqi::vb::ObjectRef(std::make_shared<TestEcho>(level_ + 1)));
        });
        Property("Level", [this](Args) { return Variant(level_); });
        Property(
            "Value", [this](Args) { return value_; },
            [this](Args, const Variant& v) { value_ = v; });
        // Indexed, as a record set's RecordArray(row, col).
        Property("Cell", [](Args args) {
            return Variant(Argument(args, 0).ToLong() * 10 + Argument(args, 1).ToLong());
        });
    }

private:
    int level_;
    std::int32_t calls_ = 0;
    Variant value_;
};

}  // namespace

TAWQI_COMPONENT_ENTRY(classId) {
    const tawqi::com::CaseInsensitiveLess less;
    if (!less(classId, "Tawqi.TestEcho") && !less("Tawqi.TestEcho", classId)) return new TestEcho;
    return nullptr;
}
