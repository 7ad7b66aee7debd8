// SPDX-License-Identifier: Apache-2.0
// ORV_Banks.ORV_Bank: the bank's business object as callers reach it, by member name. System,
// SpecialCode, CCurrency, Account and Signature are objects of their own that share the bank
// object's state, so a list call on any of them replaces the one list read through the bank
// object.
#include <new>

#include "bank/Bank.h"
#include "bank/Errors.h"
#include "com/Component.h"

namespace tawqi::bank {

namespace {

// Publishes the bank's members by name and turns each use into work on one Bank. A call typically
// passes a check of its argument count, then Guarded, then conversion of its Variant arguments,
// and only then reaches the Bank method. List members return an empty Variant; their rows stay in
// the Bank and are read afterwards through RecordCount, FieldCount and RecordArray. The entry
// point at the end makes a new BankObject, and with it a separate Bank, for each request that
// names this class.
constexpr const char* kClassId = "ORV_Banks.ORV_Bank";

// The range is half open: kBase itself counts as ours, kBase + 1000 does not.
bool OwnNumber(int number) { return number >= error::kBase && number < error::kBase + 1000; }

template <class F>
vb::Variant Guarded(F&& f, Bank* bank = nullptr) {
    try {
        if (bank) bank->BeginCall();
        vb::Variant result = f();
        if (bank) bank->CallSucceeded();
        return result;
    } catch (const vb::VbError& e) {
        if (OwnNumber(e.number())) throw;
        // A conversion of an argument: the runtime's own texts are not the operator's.
        error::Raise(error::kBadArgument, e.description());
    } catch (const sql::Error& e) {
        if (bank) bank->CallFailed(e);
        error::RaiseDatabase(e);
    } catch (const std::bad_alloc&) {
        vb::Raise(vb::err::kOutOfMemory, "الذاكرة غير كافية");
    } catch (const std::exception& e) {
        error::Raise(error::kDatabase, e.what());
    }
}

// Members check the number of arguments before these run.
std::string TextArg(std::span<vb::Variant> args, std::size_t i) {
    return args[i].ToText();
}

// Account and agent numbers come through here and not through IntegerArg, matching the double
// parameters of Bank. A double holds whole numbers exactly up to 2^53, well beyond 32 bits.
double NumberArg(std::span<vb::Variant> args, std::size_t i) {
    return args[i].ToDouble();
}

std::int64_t IntegerArg(std::span<vb::Variant> args, std::size_t i) {
    return args[i].ToLong();
}

// The members of one part of the bank object, each wrapped so that it raises only our errors.
class Part : public com::Dispatch {
protected:
    Part(std::string name, std::shared_ptr<Bank> bank)
        : Dispatch(std::move(name)), bank_(std::move(bank)) {}

    template <class F>
    void Method(std::string name, std::size_t argc, F f) {
        Function(std::move(name), [this, f, argc](std::span<vb::Variant> args) {
            if (args.size() != argc) vb::Raise(vb::err::kWrongArguments);
            return Guarded([&] { return f(args); }, bank_.get());
        });
    }
    // A method whose everyday failures `f` returns as a code (0 none) beside its value: they go
    // back to the caller as the error they are, without being thrown.
    template <class F>
    void Attempt(std::string name, std::size_t argc, F f) {
        AttemptFunction(std::move(name), [f, argc](std::span<vb::Variant> args, vb::Variant& result,
                                                   std::optional<vb::VbError>& failure) {
            if (args.size() != argc) vb::Raise(vb::err::kWrongArguments);
            std::int32_t code = 0;
            result = Guarded([&] { return f(args, code); });
            if (code == 0) return true;
            failure = error::Failure(static_cast<error::Code>(code));
            return false;
        });
    }
    template <class F>
    void Read(std::string name, F f) {
        Property(std::move(name), [f](std::span<vb::Variant> args) {
            if (!args.empty()) vb::Raise(vb::err::kWrongArguments);
            return Guarded([&] { return f(); });
        });
    }

    // Shared ownership lets a part that a caller still holds go on working after the BankObject is
    // gone.
    std::shared_ptr<Bank> bank_;
};

class SystemPart : public Part {
public:
    explicit SystemPart(std::shared_ptr<Bank> bank) : Part("System", std::move(bank)) {
        Property(
            "AppId",
            [this](std::span<vb::Variant>) { return vb::Variant::Integer(bank_->AppId()); },
            [this](std::span<vb::Variant> args, const vb::Variant& value) {
                if (!args.empty()) vb::Raise(vb::err::kWrongArguments);
                Guarded([&] {
                    bank_->SetAppId(value.ToInteger());
                    return vb::Variant();
                });
            });
        Method("CloseConnection", 0, [this](std::span<vb::Variant>) {
            bank_->CloseConnection();
            return vb::Variant();
        });
        // The names are not written back: the caller shows the database as it asked for it.
        // A list of servers alone becomes the one that answered, for the caller to show.
        Method("OpenConnection", 2, [this](std::span<vb::Variant> args) {
            const std::string server = TextArg(args, 0);
            bank_->OpenConnection(server, TextArg(args, 1));
            if (server.find(',') != std::string::npos) {
                const std::string inUse = bank_->ServerInUse();
                if (!inUse.empty()) args[0] = vb::Variant(inUse);
            }
            return vb::Variant();
        });
        Method("SystemValue_Get", 1, [this](std::span<vb::Variant> args) {
            return bank_->SystemValue(TextArg(args, 0));
        });
        Method("Login", 2, [this](std::span<vb::Variant> args) {
            bank_->Login(TextArg(args, 0), TextArg(args, 1));
            return vb::Variant();
        });
    }
};

class SpecialCodePart : public Part {
public:
    explicit SpecialCodePart(std::shared_ptr<Bank> bank) : Part("SpecialCode", std::move(bank)) {
        List("AccountType_GetList", ReferenceKind::AccountType);
        List("CustType_GetList", ReferenceKind::CustType);
        List("CustClass_GetList", ReferenceKind::CustClass);
    }

private:
    // Captures kind by value, since the handler outlives this call. The rows go to the shared list
    // and the member itself returns nothing of use.
    void List(std::string name, ReferenceKind kind) {
        Method(std::move(name), 0, [this, kind](std::span<vb::Variant>) {
            bank_->LoadReferenceList(kind);
            return vb::Variant();
        });
    }
};

class CurrencyPart : public Part {
public:
    explicit CurrencyPart(std::shared_ptr<Bank> bank) : Part("CCurrency", std::move(bank)) {
        Method("GetList", 0, [this](std::span<vb::Variant>) {
            bank_->LoadReferenceList(ReferenceKind::Currency);
            return vb::Variant();
        });
        Method("GetDefCurrency", 0,
               [this](std::span<vb::Variant>) { return bank_->DefaultCurrency(); });
    }
};

class AccountPart : public Part {
public:
    explicit AccountPart(std::shared_ptr<Bank> bank) : Part("Account", std::move(bank)) {
        Method("GetList", 1, [this](std::span<vb::Variant> args) {
            // Cleared before the argument is converted. If TextArg raises, AccountList is never
            // reached, and a caller that ignores the error would otherwise read the previous list
            // as the answer. A wrong argument count is refused earlier and leaves the list alone.
            bank_->List().Clear();
            bank_->AccountList(TextArg(args, 0));
            return vb::Variant();
        });
        Method("Agents_GetList", 1, [this](std::span<vb::Variant> args) {
            // Same order as in GetList: an account that cannot be converted to a number still
            // leaves an empty list.
            bank_->List().Clear();
            bank_->AgentList(NumberArg(args, 0));
            return vb::Variant();
        });
    }
};

class SignaturePart : public Part {
public:
    explicit SignaturePart(std::shared_ptr<Bank> bank) : Part("Signature", std::move(bank)) {
        // Nothing on file is the answer for most accounts.
        Attempt("GetSignature", 3, [this](std::span<vb::Variant> args, std::int32_t& code) {
            const Bank::Signature found =
                bank_->FindSignature(NumberArg(args, 0), IntegerArg(args, 1), NumberArg(args, 2));
            code = found.error;
            return found.picture ? vb::Variant(vb::ObjectRef(found.picture)) : vb::Variant();
        });
        // Empty as ever, or True when the version stored waits for a second officer.
        Method("SaveSignature", 4, [this](std::span<vb::Variant> args) {
            const bool pending = bank_->SaveSignature(NumberArg(args, 0), IntegerArg(args, 1),
                                                      TextArg(args, 2), NumberArg(args, 3));
            return pending ? vb::Variant::Integer(-1) : vb::Variant();
        });
    }
};

// Four eyes: what the checker's window reads and decides, and what a desk asks of a person's
// pending specimen. A list call replaces the bank object's one current list.
class ReviewPart : public Part {
public:
    explicit ReviewPart(std::shared_ptr<Bank> bank) : Part("Review", std::move(bank)) {
        // True and False as the program's Integer -1 and 0.
        Read("IsChecker", [this] { return vb::Variant::Integer(bank_->IsChecker() ? -1 : 0); });
        Read("FourEyes", [this] { return vb::Variant(bank_->FourEyes()); });
        Method("GetList", 0, [this](std::span<vb::Variant>) {
            bank_->PendingList();
            return vb::Variant();
        });
        Method("GetPending", 1, [this](std::span<vb::Variant> args) {
            return vb::Variant(vb::ObjectRef(bank_->PendingPicture(NumberArg(args, 0))));
        });
        Method("GetVersions", 3, [this](std::span<vb::Variant> args) {
            bank_->VersionList(NumberArg(args, 0), IntegerArg(args, 1), NumberArg(args, 2));
            return vb::Variant();
        });
        Method("GetVersion", 4, [this](std::span<vb::Variant> args) {
            return vb::Variant(vb::ObjectRef(bank_->VersionPicture(
                NumberArg(args, 0), IntegerArg(args, 1), NumberArg(args, 2), NumberArg(args, 3))));
        });
        Method("Decide", 4, [this](std::span<vb::Variant> args) {
            bank_->Decide(NumberArg(args, 0), NumberArg(args, 1) != 0, TextArg(args, 2),
                          TextArg(args, 3));
            return vb::Variant();
        });
        Method("PendingMaker", 3, [this](std::span<vb::Variant> args) {
            return vb::Variant(
                bank_->PendingOf(NumberArg(args, 0), IntegerArg(args, 1), NumberArg(args, 2))
                    .maker);
        });
        Method("PendingMadeAt", 3, [this](std::span<vb::Variant> args) {
            return vb::Variant(
                bank_->PendingOf(NumberArg(args, 0), IntegerArg(args, 1), NumberArg(args, 2))
                    .madeAt);
        });
    }
};

class BankObject : public Part {
public:
    BankObject() : Part("ORV_Bank", std::make_shared<Bank>()) {
        Child("System", std::make_shared<SystemPart>(bank_));
        Child("SpecialCode", std::make_shared<SpecialCodePart>(bank_));
        Child("CCurrency", std::make_shared<CurrencyPart>(bank_));
        Child("Account", std::make_shared<AccountPart>(bank_));
        Child("Signature", std::make_shared<SignaturePart>(bank_));
        Child("Review", std::make_shared<ReviewPart>(bank_));

        Read("RecordCount", [this] { return vb::Variant(bank_->List().RecordCount()); });
        Read("FieldCount", [this] { return vb::Variant(bank_->List().FieldCount()); });
        Property("RecordArray", [this](std::span<vb::Variant> args) {
            if (args.size() != 2) vb::Raise(vb::err::kWrongArguments);
            return Guarded([&] {
                return bank_->List().At(IntegerArg(args, 0), IntegerArg(args, 1));
            });
        });
        Method("SRun", 2, [this](std::span<vb::Variant> args) {
            bank_->List().Clear();
            bank_->Run(TextArg(args, 0), TextArg(args, 1));
            return vb::Variant();
        });
        Read("Current_User_Id", [this] { return ToVariant(sql::Value(bank_->User().id)); });
        Read("Current_User_Name", [this] { return vb::Variant(bank_->User().name); });
        Read("Current_User_Acc_Num", [this] { return vb::Variant(bank_->User().accountNumber); });
        Read("Bank_Id", [this] { return bank_->BankId(); });
        Read("Connection_Description",
             [this] { return vb::Variant(bank_->ConnectionDescription()); });
        Read("Branch_Id", [this] { return bank_->BranchId(); });
    }

private:
    // The handler holds its own reference to the part. Parts hold the Bank and not the BankObject,
    // so no ownership cycle arises.
    void Child(std::string name, vb::ObjectRef part) {
        Property(std::move(name), [part](std::span<vb::Variant> args) {
            if (!args.empty()) vb::Raise(vb::err::kWrongArguments);
            return vb::Variant(part);
        });
    }
};

}  // namespace

}  // namespace tawqi::bank

// Tests only: see bank::detail::SetSaveHook.
extern "C" __attribute__((visibility("default"))) void tawqi_bank_set_save_hook(
    void (*hook)(void*), void* context) {
    tawqi::bank::detail::SetSaveHook(hook, context);
}

TAWQI_COMPONENT_ENTRY(classId) {
    const tawqi::com::CaseInsensitiveLess less;
    // Two names are equal when neither sorts before the other, so "orv_banks.orv_bank" matches as
    // well. Another name gets null.
    if (!less(classId, tawqi::bank::kClassId) && !less(tawqi::bank::kClassId, classId))
        return new tawqi::bank::BankObject;
    return nullptr;
}
