// SPDX-License-Identifier: Apache-2.0
#include "bank/Errors.h"

#include "bank/sql/Sql.h"
#include "vb/Error.h"
#include "vb/Variant.h"

namespace tawqi::bank::error {

std::string_view Description(Code code) {
    switch (code) {
    case kNotConnected: return "لا يوجد اتصال مع قاعدة البيانات";
    case kConnect: return "تعذر الاتصال بقاعدة البيانات";
    case kBadDatabaseName: return "اسم قاعدة البيانات غير صالح";
    case kNoDatabase: return "لا توجد قاعدة بيانات بهذا الاسم";
    case kSchemaOld: return "إصدار قاعدة البيانات أقدم من إصدار البرنامج، يرجى ترقيتها بأداة الإدارة";
    case kSchemaNew: return "إصدار قاعدة البيانات أحدث من إصدار البرنامج، يرجى تحديث البرنامج";
    case kLoginFailed: return "اسم المستخدم أو كلمة المرور غير صحيحة";
    case kUserDisabled: return "هذا المستخدم موقوف";
    case kNotSignedIn: return "يجب تسجيل الدخول أولاً";
    case kNoSystemValue: return "قيمة النظام المطلوبة غير موجودة";
    case kNoBank: return "بيانات المصرف غير موجودة";
    case kNoDefaultCurrency: return "لا توجد عملة افتراضية";
    case kQueryRefused: return "الاستعلام مرفوض";
    case kAccessDenied: return "رمز الوصول غير صحيح";
    case kOutOfRange: return "رقم السطر أو العمود خارج حدود القائمة";
    case kBadArgument: return "قيمة غير صالحة";
    case kNoAccount: return "الحساب غير موجود";
    case kOwnAccount: return "لا يسمح لك أدخال صورة لحسابك الشخصي";
    case kNotAgent: return "الوكيل غير مسجل على هذا الحساب";
    case kFileUnreadable: return "تعذر قراءة ملف الصورة";
    case kNotJpeg: return "ملف الصورة ليس صورة JPEG صالحة";
    case kTooLarge: return "حجم الصورة اكبر من الحد المسموح";
    case kNoSignature: return "لا يوجد توقيع محفوظ لهذا الحساب";
    case kCorruptSignature: return "التوقيع المحفوظ تالف";
    case kConnectionLost: return "انقطع الاتصال مع قاعدة البيانات";
    case kBusy: return "قاعدة البيانات مشغولة، يرجى المحاولة مرة أخرى";
    case kReadOnly: return "قاعدة البيانات للقراءة فقط";
    case kDatabase: return "خطأ في قاعدة البيانات";
    case kUnsupportedValue: return "لا يمكن قراءة هذه القيمة";
    case kLockedOut: return "تم إيقاف الدخول بهذا الاسم مؤقتاً بعد محاولات خاطئة متكررة";
    case kResultTooLarge: return "نتيجة الاستعلام أكبر من الحد المسموح";
    case kQueryTimeout: return "تجاوز الاستعلام المدة المسموح بها";
    case kSaveUnknown: return "لم يتأكد حفظ الصورة بعد، يرجى حفظها مرة أخرى";
    case kPendingExists: return "يوجد توقيع آخر لهذا الشخص بانتظار الموافقة";
    case kFourEyesOff: return "الموافقة الثانية على التواقيع غير مفعلة";
    case kNotChecker: return "لا تملك صلاحية الموافقة على التواقيع";
    case kOtherBranch: return "الحساب تابع لفرع آخر";
    case kAlreadyDecided: return "تم البت في هذا التوقيع أو سحبه";
    case kOwnSpecimen: return "لا يسمح لك بالموافقة على توقيع أدخلته بنفسك";
    case kNoReason: return "يجب كتابة سبب الرفض";
    case kShaMismatch: return "الصورة المعروضة ليست الصورة المنتظرة للموافقة";
    }
    return "خطأ في قاعدة البيانات";
}

vb::VbError Failure(Code code, std::string_view detail, std::string_view where) {
    std::string text(Description(code));
    if (!where.empty()) text.append(" ").append(where);
    return vb::VbError(code, vb::WithDetail(text, detail));
}

void Raise(Code code, std::string_view detail, std::string_view where) {
    throw Failure(code, detail, where);
}

void RaiseAfter(Code code, std::string_view earlier) {
    if (earlier.empty()) Raise(code);
    const vb::SplitText reason = vb::SplitDetail(earlier);
    vb::Raise(code, vb::WithDetail(std::string(Description(code)) + "\n" + reason.text, reason.detail));
}

void RaiseDatabase(const sql::Error& e, std::string_view where) {
    switch (e.kind()) {
    case sql::ErrorKind::Connect: Raise(kConnect, e.what(), where);
    case sql::ErrorKind::ConnectionLost: Raise(kConnectionLost, e.what(), where);
    case sql::ErrorKind::Busy: Raise(kBusy, e.what(), where);
    case sql::ErrorKind::Serialization: Raise(kBusy, e.what(), where);
    case sql::ErrorKind::ReadOnly: Raise(kReadOnly, e.what(), where);
    case sql::ErrorKind::Refused: Raise(kQueryRefused, e.what(), where);
    case sql::ErrorKind::Authentication: Raise(kLoginFailed);
    case sql::ErrorKind::TooLarge: Raise(kResultTooLarge, e.what(), where);
    case sql::ErrorKind::TimedOut: Raise(kQueryTimeout, e.what(), where);
    case sql::ErrorKind::Constraint:
    case sql::ErrorKind::Other: break;
    }
    Raise(kDatabase, e.what(), where);
}

std::string OnServer(std::string_view server) { return "على المزود " + vb::Isolated(server); }
std::string InFolder(std::string_view folder) { return "في المجلد " + vb::Isolated(folder); }

}  // namespace tawqi::bank::error
