// SPDX-License-Identifier: Apache-2.0
// Raised errors, the current error, and the runner for handlers that skip a failing statement.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tawqi::vb {

// A raised error: a number and a description meant for the operator.
class VbError : public std::exception {
public:
    VbError(int number, std::string description, std::string source = {})
        : number_(number), description_(std::move(description)), source_(std::move(source)) {}
    int number() const noexcept { return number_; }
    const std::string& description() const noexcept { return description_; }
    const std::string& source() const noexcept { return source_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    int number_;
    std::string description_;
    std::string source_;
};

// The runtime's own error numbers that the program meets.
namespace err {
inline constexpr int kInvalidProcedureCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kSubscriptOutOfRange = 9;
inline constexpr int kDivisionByZero = 11;
inline constexpr int kTypeMismatch = 13;
inline constexpr int kInternal = 51;
inline constexpr int kFileNotFound = 53;
inline constexpr int kPathFileAccess = 75;
inline constexpr int kInvalidUseOfNull = 94;
inline constexpr int kInvalidPicture = 481;
inline constexpr int kObjectRequired = 424;
inline constexpr int kCantCreateObject = 429;
inline constexpr int kMemberNotSupported = 438;
inline constexpr int kWrongArguments = 450;
}  // namespace err

// A description in two parts: what the operator reads, and beneath it, after a line of its own,
// what only the administrator needs (an engine's message), which a message box keeps behind
// its details button. A description without the second part is all for the operator.
inline constexpr std::string_view kDetailLine = "\n\nالتفاصيل:\n";
std::string WithDetail(std::string_view text, std::string_view detail);
struct SplitText {
    std::string text, detail;
};
SplitText SplitDetail(std::string_view description);

// The runtime's errors with its standard descriptions.
[[noreturn]] void Raise(int number);
[[noreturn]] void Raise(int number, std::string description);
std::string StandardDescription(int number);

// The current error: what the last skipped statement raised, until cleared.
class ErrObject {
public:
    int Number() const { return number_; }
    const std::string& Description() const { return description_; }
    const std::string& Source() const { return source_; }
    void Clear();
    void Set(const VbError& e);

private:
    int number_ = 0;
    std::string description_;
    std::string source_;
};

ErrObject& Err();

// Turns whatever a statement threw into the error the program sees. VbError passes as it is;
// out of memory and other standard exceptions get the runtime's numbers. Anything else (the
// program's end) is not an error and is rethrown.
VbError ToVbError(std::exception_ptr e);

// For handlers whose failing statements are skipped: each statement runs through the runner;
// a failure is recorded in Err and the handler goes on with its next statement. A statement may
// also return its failure (std::optional<VbError>) rather than raise it: the same then.
class ResumeNext {
public:
    template <class Statement>
    bool operator()(Statement&& statement) {
        try {
            if constexpr (std::is_same_v<std::invoke_result_t<Statement>, std::optional<VbError>>) {
                if (auto failure = std::forward<Statement>(statement)()) {
                    Err().Set(*failure);
                    return false;
                }
            } else {
                std::forward<Statement>(statement)();
            }
            return true;
        } catch (const VbError& e) {
            Err().Set(e);
        } catch (const std::exception&) {
            Err().Set(ToVbError(std::current_exception()));
        }
        return false;
    }
};

}  // namespace tawqi::vb
