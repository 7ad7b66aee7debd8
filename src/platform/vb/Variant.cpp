// SPDX-License-Identifier: Apache-2.0
#include "vb/Variant.h"

#include "vb/Error.h"

namespace tawqi::vb {

Object::~Object() = default;

bool Object::TryInvoke(std::string_view member, CallKind kind, std::span<Variant> args,
                       Variant& result, std::optional<VbError>&) {
    result = Invoke(member, kind, args);
    return true;
}

std::string Object::TypeName() const {
    return "Object";
}

Variant Variant::Null() {
    Variant v;
    v.value_ = NullTag{};
    return v;
}

Variant Variant::Integer(std::int16_t v) {
    Variant result;
    result.value_ = v;
    return result;
}

bool Variant::IsNumber() const {
    const Type t = type();
    return t == Type::Integer || t == Type::Long || t == Type::Double;
}

std::string Variant::ToText() const {
    switch (type()) {
        case Type::Empty:
            return {};
        case Type::Null:
            Raise(err::kInvalidUseOfNull);
        case Type::Integer:
            return std::to_string(std::get<std::int16_t>(value_));
        case Type::Long:
            return std::to_string(std::get<std::int32_t>(value_));
        case Type::Double:
            return NumberText(std::get<double>(value_));
        case Type::Text:
            return std::get<std::string>(value_);
        case Type::Object:
            break;
    }
    Raise(err::kTypeMismatch);
}

double Variant::ToDouble() const {
    switch (type()) {
        case Type::Empty:
            return 0;
        case Type::Null:
            Raise(err::kInvalidUseOfNull);
        case Type::Integer:
            return std::get<std::int16_t>(value_);
        case Type::Long:
            return std::get<std::int32_t>(value_);
        case Type::Double:
            return std::get<double>(value_);
        case Type::Text:
            if (const auto number = ParseNumber(std::get<std::string>(value_))) return *number;
            break;
        case Type::Object:
            break;
    }
    Raise(err::kTypeMismatch);
}

// Every 32-bit integer is exact as a double, so all go through the one rounding rule.
std::int32_t Variant::ToLong() const {
    return RoundToLong(ToDouble());
}
std::int16_t Variant::ToInteger() const {
    return RoundToInteger(ToDouble());
}
std::uint8_t Variant::ToByte() const {
    return RoundToByte(ToDouble());
}

ObjectRef Variant::ToObject() const {
    if (type() != Type::Object) Raise(err::kObjectRequired);
    return std::get<ObjectRef>(value_);
}

std::string Variant::TypeName() const {
    switch (type()) {
        case Type::Empty:
            return "Empty";
        case Type::Null:
            return "Null";
        case Type::Integer:
            return "Integer";
        case Type::Long:
            return "Long";
        case Type::Double:
            return "Double";
        case Type::Text:
            return "String";
        case Type::Object:
            return "Object";
    }
    return "Object";
}

bool Same(const Variant& a, const Variant& b) {
    return a.value_ == b.value_;
}

namespace {

template <class T>
Order Ordered(const T& a, const T& b) {
    if (a < b) return Order::Less;
    if (b < a) return Order::Greater;
    if (a == b) return Order::Equal;
    return Order::Unknown;  // NaN
}

Order CompareText(std::string_view a, std::string_view b) {
    // char_traits<char> compares as unsigned char: UTF-8 bytes order as their code points.
    const int c = a.compare(b);
    return c < 0 ? Order::Less : (c > 0 ? Order::Greater : Order::Equal);
}

}  // namespace

Order Compare(const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) return Order::Unknown;
    if (a.IsObject() || b.IsObject()) {
        if (a.IsObject() && b.IsObject() && a.ToObject() == b.ToObject()) return Order::Equal;
        Raise(err::kTypeMismatch);
    }
    if (a.IsText() && b.IsText()) return CompareText(a.ToText(), b.ToText());
    if (a.IsEmpty() && b.IsEmpty()) return Order::Equal;
    if ((a.IsEmpty() && b.IsText()) || (a.IsText() && b.IsEmpty()))
        return CompareText(a.ToText(), b.ToText());
    // A number (or Empty) beside a number or a text that must read as one; every Long is exact
    // as a double.
    return Ordered(a.ToDouble(), b.ToDouble());
}

bool operator==(const Variant& a, const Variant& b) {
    return Compare(a, b) == Order::Equal;
}

bool operator!=(const Variant& a, const Variant& b) {
    const Order o = Compare(a, b);
    return o == Order::Less || o == Order::Greater;
}

bool operator<(const Variant& a, const Variant& b) {
    return Compare(a, b) == Order::Less;
}

bool operator<=(const Variant& a, const Variant& b) {
    const Order o = Compare(a, b);
    return o == Order::Less || o == Order::Equal;
}

bool operator>(const Variant& a, const Variant& b) {
    return Compare(a, b) == Order::Greater;
}

bool operator>=(const Variant& a, const Variant& b) {
    const Order o = Compare(a, b);
    return o == Order::Greater || o == Order::Equal;
}

}  // namespace tawqi::vb
