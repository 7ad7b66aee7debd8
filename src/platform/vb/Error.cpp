// SPDX-License-Identifier: Apache-2.0
#include "vb/Error.h"

#include <new>

namespace tawqi::vb {

// Serves both Raise(int) and ToVbError. A number without a case of its own, such as 1000, gets the
// general text of the default branch.
std::string StandardDescription(int number) {
    switch (number) {
    case err::kInvalidProcedureCall: return "Invalid procedure call or argument";
    case err::kOverflow: return "Overflow";
    case err::kOutOfMemory: return "Out of memory";
    case err::kSubscriptOutOfRange: return "Subscript out of range";
    case err::kDivisionByZero: return "Division by zero";
    case err::kTypeMismatch: return "Type mismatch";
    case err::kInternal: return "Internal error";
    case err::kFileNotFound: return "File not found";
    case err::kPathFileAccess: return "Path/File access error";
    case err::kInvalidUseOfNull: return "Invalid use of Null";
    case err::kInvalidPicture: return "Invalid picture";
    case err::kObjectRequired: return "Object required";
    case err::kCantCreateObject: return "ActiveX component can't create object";
    case err::kMemberNotSupported: return "Object doesn't support this property or method";
    case err::kWrongArguments: return "Wrong number of arguments or invalid property assignment";
    default: return "Application-defined or object-defined error";
    }
}

// With an empty detail no separator is added, so SplitDetail later gives the whole text back as
// the operator's part.
std::string WithDetail(std::string_view text, std::string_view detail) {
    std::string out(text);
    if (!detail.empty()) out.append(kDetailLine).append(detail);
    return out;
}

// Undoes WithDetail by cutting at the first separator: "A", the separator and "B" give "A" and
// "B". Any later separator stays inside the detail.
SplitText SplitDetail(std::string_view description) {
    const auto at = description.find(kDetailLine);
    if (at == std::string_view::npos) return {std::string(description), {}};
    return {std::string(description.substr(0, at)),
            std::string(description.substr(at + kDetailLine.size()))};
}

void Raise(int number) { throw VbError(number, StandardDescription(number)); }

void Raise(int number, std::string description) { throw VbError(number, std::move(description)); }

void ErrObject::Clear() {
    number_ = 0;
    description_.clear();
    source_.clear();
}

// Copies all three parts, so the current error stays readable after the exception object is gone.
void ErrObject::Set(const VbError& e) {
    number_ = e.number();
    description_ = e.description();
    source_ = e.source();
}

ErrObject& Err() {
    // One window thread; the current error is the program's, not a thread's.
    static ErrObject current;
    return current;
}

// The pointer must not be null, since rethrowing a null exception_ptr is undefined. VbError and
// bad_alloc both derive from std::exception, so their handlers have to stand before the general
// one.
VbError ToVbError(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const VbError& v) {
        return v;
    } catch (const std::bad_alloc&) {
        return VbError(err::kOutOfMemory, StandardDescription(err::kOutOfMemory));
    } catch (const std::exception& x) {
        // The exception's own text is kept after the standard one, giving for example "Internal
        // error: stoi".
        return VbError(err::kInternal, StandardDescription(err::kInternal) + ": " + x.what());
    }
}

}  // namespace tawqi::vb
