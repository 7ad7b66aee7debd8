// SPDX-License-Identifier: Apache-2.0
// Every error the bank object raises: its number and the description the operator is shown.
// Numbers are the component range above vbObjectError, kept stable for callers and logs:
//
//   number        constant             when
//   -2147220504   kNotConnected        no open connection
//   -2147220503   kConnect             the database cannot be reached or opened
//   -2147220502   kBadDatabaseName     a database name that cannot name a database
//   -2147220501   kNoDatabase          "<prefix>_#" and no database of that family exists
//   -2147220500   kSchemaOld           the database's schema is older than this program's
//   -2147220499   kSchemaNew           the database's schema is newer than this program's
//   -2147220498   kLoginFailed         unknown login name or wrong password (one message)
//   -2147220497   kUserDisabled        the user may no longer sign in
//   -2147220496   kNotSignedIn         a member that needs a signed-in user
//   -2147220495   kNoSystemValue       no such system value
//   -2147220494   kNoBank              the bank's own row is missing
//   -2147220493   kNoDefaultCurrency   no currency is marked as the default
//   -2147220492   kQueryRefused        query text that is not one read-only SELECT
//   -2147220491   kAccessDenied        SRun with a wrong access code, or none configured
//   -2147220490   kOutOfRange          RecordArray outside the current list
//   -2147220489   kBadArgument         an id or kind that is not a whole number in range
//   -2147220488   kNoAccount           no account with that id
//   -2147220487   kOwnAccount          the operator's own account
//   -2147220486   kNotAgent            the agent id is not an agent of that account
//   -2147220485   kFileUnreadable      the picture file cannot be read
//   -2147220484   kNotJpeg             the picture file is not a JPEG that decodes
//   -2147220483   kTooLarge            the picture is over the size limit
//   -2147220482   kNoSignature         nothing on file for that account and person
//   -2147220481   kCorruptSignature    the stored picture is damaged
//   -2147220480   kConnectionLost      the connection broke during the call
//   -2147220479   kBusy                another workstation holds the database too long
//   -2147220478   kReadOnly            the database cannot be written
//   -2147220477   kDatabase            any other failure of the database
//   -2147220476   kUnsupportedValue    a list cell holding bytes, which a variant cannot
//   -2147220475   kLockedOut           too many failed sign-ins of one name: it waits a while
//   -2147220474   kResultTooLarge      query text whose result is past the rows or bytes allowed
//   -2147220473   kQueryTimeout        query text that ran past its time limit
//   -2147220472   kSaveUnknown         no server could tell in time whether the save is stored
//   -2147220471   kPendingExists       a save while another clerk's specimen of the person waits
//   -2147220470   kFourEyesOff         a decision while the bank has no second officer's check
//   -2147220469   kNotChecker          a decision or a checker's read by a clerk without the right
//   -2147220468   kOtherBranch         a decision on an account of another branch
//   -2147220467   kAlreadyDecided      a decision on a specimen already decided or withdrawn
//   -2147220466   kOwnSpecimen         the maker deciding on their own specimen
//   -2147220465   kNoReason            a rejection without its reason
//   -2147220464   kShaMismatch         a decision on a picture that is not the pending one
#pragma once

#include <string>
#include <string_view>

namespace tawqi::vb {
class VbError;
}

namespace tawqi::bank {

namespace sql {
class Error;
}

namespace error {
inline constexpr int kObjectError = -2147221504;  // vbObjectError
inline constexpr int kBase = kObjectError + 1000;

enum Code : int {
    kNotConnected = kBase,
    kConnect,
    kBadDatabaseName,
    kNoDatabase,
    kSchemaOld,
    kSchemaNew,
    kLoginFailed,
    kUserDisabled,
    kNotSignedIn,
    kNoSystemValue,
    kNoBank,
    kNoDefaultCurrency,
    kQueryRefused,
    kAccessDenied,
    kOutOfRange,
    kBadArgument,
    kNoAccount,
    kOwnAccount,
    kNotAgent,
    kFileUnreadable,
    kNotJpeg,
    kTooLarge,
    kNoSignature,
    kCorruptSignature,
    kConnectionLost,
    kBusy,
    kReadOnly,
    kDatabase,
    kUnsupportedValue,
    kLockedOut,
    kResultTooLarge,
    kQueryTimeout,
    kSaveUnknown,
    kPendingExists,
    kFourEyesOff,
    kNotChecker,
    kOtherBranch,
    kAlreadyDecided,
    kOwnSpecimen,
    kNoReason,
    kShaMismatch,
};

// The operator's text for a code.
std::string_view Description(Code code);

// The error Raise raises, as a value: for a failure returned rather than thrown.
vb::VbError Failure(Code code, std::string_view detail = {}, std::string_view where = {});

// Raises the code with its description; `detail` (an engine's message, a limit) follows it as
// the part for the administrator (vb::WithDetail). `where`, when given, names the server or the
// folder the bank looked in. Never pass a credential as detail.
[[noreturn]] void Raise(Code code, std::string_view detail = {}, std::string_view where = {});
// The same with an earlier failure's description as the reason: its part for the operator
// follows on the next line, its detail stays the detail.
[[noreturn]] void RaiseAfter(Code code, std::string_view earlier);

// An engine's error as the bank object's own, the engine's message as its detail.
[[noreturn]] void RaiseDatabase(const sql::Error& e, std::string_view where = {});

// Where a connection looked, for the operator: the server, or the folder of embedded databases.
std::string OnServer(std::string_view server);
std::string InFolder(std::string_view folder);
}  // namespace error

}  // namespace tawqi::bank
