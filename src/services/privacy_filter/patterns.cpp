#include "services/privacy_filter/patterns.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/crypto.h"
#include "services/privacy_filter/addresses.h"

namespace zv::services::privacy_filter::patterns {

namespace {

struct RowSpec {
  const char* name;
  const char* entity_type;
  const char* category;
  const char* layer;
  const char* source;
  const char* status;
  const char* regex;
  Validator validator;
  // Names the group of rows in the message that stops the process should a
  // constant expression fail to compile.
  const char* compile_group;
  // The same expression with the scan guard's callout points, and the guard,
  // for rows whose plain form costs quadratic time on long runs.
  const char* guarded = nullptr;
  const ScanGuard* guard = nullptr;
  StartHint hint = StartHint::kAny;
  const AnchorRun* run = nullptr;
  Finder finder = nullptr;
};

constexpr const char* kLowerAlnum = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr const char* kHostBytes = "abcdefghijklmnopqrstuvwxyz0123456789-";
constexpr const char* kEmailLocal = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._%+-";
constexpr const char* kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
const ScanGuard kHostGuard{"", kLowerAlnum, kHostBytes, 0};
const ScanGuard kEmailGuard{"", kEmailLocal, kEmailLocal, 0};
const ScanGuard kJwtGuard{"eyJ", kBase64Url, kBase64Url, 0};
const ScanGuard kUrlGuard{"", "", "", '@'};
constexpr std::string_view kInternalSuffixes[] = {"internal", "local", "corp", "lan", "home", "prod", "staging", "dev"};
const AnchorRun kHostAnchor{kHostBytes, ".", kInternalSuffixes};
const AnchorRun kEmailAnchor{kEmailLocal, "@", {}};
// An address with credentials, of any scheme (postgresql, mongodb+srv,
// redis, amqp, https ...): its scheme is the run of scheme bytes before
// "://", at most 32 of them, and the user part may be empty
// (redis://:password@host). It is searched for from each "://", so PCRE2's
// own look ahead for the '@' it needs would read the text after every one
// of them again: NO_START_OPT leaves it to the scan guard. An address whose
// user part or path holds a token where no password stands
// (https://<token>@github.com/..., a webhook's /services/.../<token>), and
// a connection string with a password written without "://" (Go's
// user:password@tcp(host)/db, Oracle's user/password@host:port/service),
// are found by addresses::secret_addresses beside it.
constexpr const char* kSchemeBytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+.-";
const AnchorRun kSchemeAnchor{kSchemeBytes, "://", {}};

constexpr const char* kGlobal = "global";
constexpr const char* kBuiltin = "global-builtin";
constexpr const char* kProd = "production-existing";
constexpr const char* kRegexCand = "country-regex-candidate";
constexpr const char* kRefCand = "country-reference-candidate";
constexpr const char* kConservative = "conservative-port-candidate";

// Label prefix and separator shared by most country rows. Blanks, an
// optional separator character and blanks are taken whole: what follows never
// begins with a blank or a separator character, so giving some back could
// never let it match, and a long run of blanks after a label would otherwise
// be split every possible way (quadratic time). The same holds for blanks
// around an optional word inside a label ("Reach ... at").
#define ZV_SEP R"re((?:(?>\s*[:：=|]?\s*)|"?\s*,\s*"?)?)re"

// The value of an env line, as env files write it. In quotes it is the
// text between them, '#' and blanks included (a backslash escapes the next
// character in double quotes), when the closing quote ends the word; as env
// readers take it, a quoted value may run over several lines. The quotes
// stay outside the value, so what is replaced is the text between them
// exactly as written (env_value_readings gives what its readers take from
// it). Otherwise it runs to the line's end, less an opening quote that is
// never closed and the blanks at its end, as env readers take it
// ("SMTP_PASS=correct horse battery staple" is the whole phrase): '#' ends
// it only where a blank comes before it ("FOO=bar # note" is bar,
// "PASS=Wk7#pL9" is Wk7#pL9). Each alternative reads a character one way
// only (the blanks between words are taken whole, and a word must follow
// them), so a failed one costs the length of its line, or a quoted one the
// stretch up to the next quote of its kind, once. The key, its '=' and the
// blanks around them stand on one line: a heading's underline
// ("NOTES⏎=====") is no env line.
#define ZV_ENV_VALUE                                                                                   \
  R"re((?|"(?P<value>(?:[^"\\]|\\[\s\S])++)"(?![^\s#]))re"                                              \
  R"re(|'(?P<value>[^']++)'(?![^\s#]))re"                                                            \
  R"re(|["']?(?P<value>(?:[^\s#"']|(?<!\s)#)(?:\h*+(?:[^\s#]|(?<!\s)#))*+)))re"

// In AWS_ACCOUNT_ID the blanks, word and separators after "account" are
// taken whole: the number must begin right after them, and of all the ways
// to split them only the first one tried can end before a digit, so the
// others need not be tried (they made blank runs cost quadratic time). In
// PASSPORT_GENERIC the blanks before the optional word, and the blanks and
// separator after it, are taken whole: the value begins with a letter, never
// with a blank or separator, so only the word may be given back.
const RowSpec kRows[kPatternCount] = {
    {"PRIVATE_KEY_BLOCK", "private_key", "credential", kGlobal, kBuiltin, kProd,
     R"re((?s)-----BEGIN [A-Z ]+PRIVATE KEY-----.*?-----END [A-Z ]+PRIVATE KEY-----)re", nullptr,
     "global regex compile"},
    {"ANTHROPIC_API_KEY", "api_key", "credential", kGlobal, kBuiltin, kProd, R"re(\bsk-ant-[A-Za-z0-9_\-]{20,}\b)re",
     nullptr, "global regex compile"},
    {"OPENAI_API_KEY", "api_key", "credential", kGlobal, kBuiltin, kProd, R"re(\bsk-(?:proj-)?[A-Za-z0-9]{20,}\b)re",
     nullptr, "global regex compile"},
    {"GITHUB_TOKEN", "api_key", "credential", kGlobal, kBuiltin, kProd, R"re(\bgh[pousr]_[A-Za-z0-9]{36,}\b)re",
     nullptr, "global regex compile"},
    {"AWS_ACCESS_KEY_ID", "cloud_account", "credential", kGlobal, kBuiltin, kProd,
     R"re(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)re", nullptr, "global regex compile"},
    {"JWT_TOKEN", "api_key", "credential", kGlobal, kBuiltin, kProd,
     R"re(\beyJ[A-Za-z0-9_\-]+\.eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\b)re", nullptr, "global regex compile",
     R"re(\beyJ(?C1)[A-Za-z0-9_\-]+\.eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\b)re", &kJwtGuard},
    {"URL_WITH_CREDS", "private_url", "credential", kGlobal, kBuiltin, kProd,
     R"re(\b[A-Za-z][A-Za-z0-9+.\-]{0,31}://[^:/\s@]*:[^@\s]+@[^\s]+)re", nullptr, "global regex compile",
     R"re((*NO_START_OPT)\b(?C1)[A-Za-z][A-Za-z0-9+.\-]{0,31}://[^:/\s@]*:[^@\s]+(?C2)@[^\s]+)re", &kUrlGuard,
     StartHint::kRunBeforeAnchor, &kSchemeAnchor, addresses::secret_addresses},
    {"GENERIC_API_KEY", "api_key", "credential", kGlobal, kBuiltin, kProd,
     R"re((?i)(?:api[_-]?key|apikey|secret[_-]?key)\s*[:=]\s*["']?(?P<value>[A-Za-z0-9_\-]{16,})["']?)re", nullptr,
     "GENERIC_API_KEY regex compile"},
    {"AWS_SECRET_ACCESS_KEY", "api_key", "credential", kGlobal, kBuiltin, kProd,
     R"re((?i)aws[_-]?secret[_-]?access[_-]?key\s*[:=]\s*["']?(?P<value>[A-Za-z0-9/+=]{40})["']?)re", nullptr,
     "AWS_SECRET_ACCESS_KEY regex compile"},
    {"AWS_ACCOUNT_ID", "cloud_account", "credential", kGlobal, kBuiltin, kProd,
     R"re((?i)(?:arn:aws:[a-z0-9\-]+:[a-z0-9\-]*:|account(?>[\s_\-]*(?:id|number)?[:=\s]+))(?P<value>\d{12})\b)re",
     nullptr, "AWS_ACCOUNT_ID regex compile"},
    {"ENV_VAR_VALUE", "env_value", "credential", kGlobal, kBuiltin, kProd,
     R"re((?m)^(?P<name>[A-Z_][A-Z0-9_]*)\h*=\h*)re" ZV_ENV_VALUE, nullptr, "ENV_VAR_VALUE regex compile"},
    {"IPV4_PRIVATE", "ip_address", "network_identifier", kGlobal, kBuiltin, kProd,
     R"re(\b(?:10\.\d{1,3}\.|172\.(?:1[6-9]|2\d|3[01])\.|192\.168\.)\d{1,3}\.\d{1,3}\b)re", nullptr,
     "global regex compile"},
    {"IPV4_PUBLIC", "ip_address", "network_identifier", kGlobal, kBuiltin, kProd,
     R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b)re", nullptr, "global regex compile", nullptr, nullptr, StartHint::kDigitAtWordStart},
    {"HOSTNAME_INTERNAL", "hostname", "network_identifier", kGlobal, kBuiltin, kProd,
     R"re(\b[a-z0-9](?:[a-z0-9\-]*[a-z0-9])?\.(?:internal|local|corp|lan|home|prod|staging|dev)\b)re", nullptr,
     "global regex compile",
     R"re(\b(?C1)[a-z0-9](?:[a-z0-9\-]*[a-z0-9])?\.(?:internal|local|corp|lan|home|prod|staging|dev)\b)re",
     &kHostGuard, StartHint::kRunBeforeAnchor, &kHostAnchor},
    {"REPO_PATH_ABSOLUTE", "repo_path", "local_path", kGlobal, kBuiltin, kProd,
     R"re((?:[A-Z]:[\\/](?:Users|home|repos|projects|workspace|src|dev|zarn[_-]?vantor|tamberlin[_-]?stack)[\\/][A-Za-z0-9_.\\/\-]+|/(?:home|Users|opt|var|root|mnt)/[A-Za-z0-9_./\-]+))re",
     nullptr, "REPO_PATH_ABSOLUTE regex compile"},
    {"MAC_ADDRESS", "mac_address", "network_identifier", kGlobal, kBuiltin, kProd,
     R"re(\b(?:[0-9A-Fa-f]{2}[:\-]){5}[0-9A-Fa-f]{2}\b)re", nullptr, "global regex compile"},
    {"IBAN", "bank_account", "payment_account", kGlobal, kBuiltin, kProd, R"re(\b[A-Z]{2}\d{2}[A-Z0-9]{11,30}\b)re",
     nullptr, "global regex compile"},
    {"PASSPORT_GENERIC", "passport", "government_id", kGlobal, kBuiltin, kProd,
     R"re((?i)passport\s*+(?:number|no\.?|#)?(?>\s*[:=]?\s*)(?P<value>[A-Z]{1,2}\d{6,9})\b)re", nullptr,
     "PASSPORT_GENERIC regex compile"},
    {"SSN_US", "national_id", "government_id", kGlobal, kBuiltin, kProd, R"re(\b\d{3}-\d{2}-\d{4}\b)re", nullptr,
     "global regex compile", nullptr, nullptr, StartHint::kDigitAtWordStart},
    {"AE_EMIRATES_ID", "national_id", "government_id", "country:AE", kRegexCand, kConservative,
     R"re((?i)(?:Emirates\s*ID(?:\s*(?:Number|No\.?|#))?|UAE\s*ID(?:\s*(?:Number|No\.?|#))?|Identity\s*(?:Number|No\.?)|IDN|رقم\s*الهوية(?:\s*الإماراتية)?|الهوية\s*الإماراتية|هوية(?>\s*(?:الموظف|العامل|العميل)?\s*)برقم))re" ZV_SEP
     R"re((?:هو\s*|is\s*)?(?P<value>784[-\s]?(?:19|20)\d{2}[-\s]?\d{7}[-\s]?\d)\b)re",
     valid_ae_emirates_id, "country:AE regex compile"},
    {"AE_PHONE_LOCAL", "phone_mobile", "contact", "country:AE", kRegexCand, kConservative,
     R"re((?i)(?:Mobile|Phone|Contact phone|WhatsApp|Applicant mobile|Employee mobile|Driver mobile|Customer mobile|HR contact|هاتف|جوال|متحرك|رقم الهاتف|رقم الجوال|رقم التواصل|رقم مقدم الطلب|مقدم\s*الطلب\s*على\s*رقم))re" ZV_SEP
     R"re((?:هو\s*|is\s*)?(?P<value>05(?:0|2|4|5|6|8)[-\s]?\d{3}[-\s]?\d{4})\b)re",
     valid_ae_mobile_phone, "country:AE regex compile"},
    {"AE_PHONE_FIXED_WORKPLACE", "phone_workplace", "contact", "country:AE", kRegexCand, kConservative,
     R"re((?i)(?:Office phone|Company phone|Business phone|Reception|Switchboard|Main phone|Landline|Fixed line|Bank phone|Supplier phone|Clinic phone|هاتف المكتب|الهاتف الثابت|رقم المكتب|رقم\s*هاتف\s*المكتب|هاتف الشركة))re" ZV_SEP
     R"re((?:هو\s*|is\s*)?(?P<value>0(?:2|3|4|6|7|9)[-\s]?\d{3}[-\s]?\d{4})\b)re",
     valid_ae_fixed_phone, "country:AE regex compile"},
    {"AE_TRN", "tax_registration_number", "government_id", "country:AE", kRegexCand, kConservative,
     R"re((?i)(?:TRN|Tax\s*Registration\s*Number(?:\s*\(TRN\))?|Tax\s*Registration\s*No\.?|Supplier\s*TRN|Buyer\s*TRN|Seller\s*Tax\s*(?:Identifier|Registration\s*Identifier)|Buyer\s*Tax\s*Identifier|رقم\s*التسجيل\s*الضريبي|رقم\s*التسجيل\s*الضريبي\s*للمورد|رقم\s*(?:ال\s*ـ?\s*)?TRN))re" ZV_SEP
     R"re((?:هو\s*|is\s*)?(?P<value>\d(?:[-\s]?\d){14})\b)re",
     valid_ae_trn, "country:AE regex compile"},
    {"AE_TIN", "tax_identification_number", "government_id", "country:AE", kRegexCand, kConservative,
     R"re((?i)(?:TIN|Tax\s*Identification\s*Number(?:\s*\(TIN\))?|Tax\s*Identification\s*No\.?|E-?Invoicing\s*TIN|Participant\s*Identifier|رقم\s*التعريف\s*الضريبي|رقم\s*(?:ال\s*ـ?\s*)?TIN))re" ZV_SEP
     R"re((?:هو\s*|is\s*)?(?P<value>\d(?:[-\s]?\d){9})\b)re",
     valid_ae_tin, "country:AE regex compile"},
    {"SG_NRIC_FIN", "national_id", "government_id", "country:SG", kRegexCand, kConservative,
     R"re((?i)(?:(?:FIN(?:\s*(?:Number|No\.?|#))?|FIN\s*of\s*Student)(?:.{0,60})?|(?:NRIC(?:\s*(?:Number|No\.?|#))?|Foreign\s*Identification\s*Number|NRIC/FIN(?:\s*(?:Number|No\.?|#))?|National\s*Identification\s*(?:Number|No\.?)|Identity\s*(?:Card\s*)?(?:Number|No\.?)|Singapore\s*(?:NRIC|FIN))))re" ZV_SEP
     R"re((?:is\s*)?(?P<value>[STFGM](?:[ \t-]?\d){7}[ \t-]?[A-Z])\b)re",
     valid_sg_nric_fin, "country:SG regex compile"},
    {"SG_UEN", "entity_identifier", "business_identifier", "country:SG", kRefCand, kConservative,
     R"re((?i)(?:UEN(?:\s*(?:Number|No\.?|#))?|Unique\s*Entity\s*Number|Singapore\s*UEN|Entity\s*UEN|Company\s*UEN|GST\s*Registration\s*(?:Number|No\.?)|Unique\s*Entity/NRIC/FIN\s*(?:Number|No\.?)?))re" ZV_SEP
     R"re((?:is\s*)?(?P<value>(?:\d{8}[A-Z]|\d{9}[A-Z]|T\d{2}[A-Z]{2}\d{4}[A-Z]))\b)re",
     valid_sg_uen, "country:SG regex compile"},
    {"SG_PHONE_LOCAL", "phone", "contact", "country:SG", kRegexCand, kConservative,
     R"re((?i)(?:Phone(?:\s*(?:Number|No\.?|#))?|Mobile(?:\s*(?:Number|No\.?|#))?|Handphone(?:\s*(?:Number|No\.?|#))?|Contact(?:\s*(?:Phone|Number|No\.?|#))?|Secondary\s*contact|Billing\s*(?:contact|person)|Reach(?>\s*(?:them|him|her|the\s*patient)?\s*)at|Tel(?:ephone)?(?:\s*(?:Number|No\.?|#))?|Office\s*(?:Phone|Tel(?:ephone)?)|Singapore\s*(?:Phone|Mobile|Tel(?:ephone)?)|[Ee]xt(?:ension)?\.?(?:\s*(?:Number|No\.?|#))?|[Hh]ospital\s*(?:[Ee]xtension|[Ll]ine)|[Cc]linic\s*[Ee]xtension|[Dd]irect\s*(?:[Ll]ine|[Nn]umber)|DDI|[Dd]octor['']?s?\s*(?:[Oo]ffice\s*)?(?:[Pp]hone|[Ll]ine)|[Bb]illing\s*[Ll]ine|[Ww]ard\s*(?:[Pp]hone|[Ll]ine|[Ee]xtension)))re" ZV_SEP
     R"re((?:\(\s*)?(?:is\s*)?(?:at\s*)?(?P<value>[3689]\d{3}[ \t-]?\d{4})\b)re",
     valid_sg_local_phone, "country:SG regex compile"},
    {"SG_HEALTH_HRN", "healthcare_reference", "custom_sensitive", "country:SG", kRefCand, kConservative,
     R"re((?i)(?:HRN|CCPS\s*HRN|Hospital\s*Reference(?:\s*(?:Number|No\.?)|(?:\s+HRN)?)?|Referral\s*HRN|Hospital\s*Registration\s*(?:Number|No\.?)))re" ZV_SEP
     R"re((?:is\s*)?(?P<value>[A-Z0-9][A-Z0-9-]{7,20})\b)re",
     valid_sg_health_hrn, "country:SG regex compile"},
    {"TH_TAX_ID_WITH_SUFFIX", "tax_id", "payment_account", "country:TH", kRegexCand,
     "port-candidate-if-separate-category-accepted",
     R"re((?i)(?:BOT payment barcode Tax ID No\.?|Tax ID No\.?|Biller ID|Standard Payment Barcode:\s*\|)(?:(?>\s*[:：]?\s*)|"?\s*,\s*"?)?(?P<value>[1-8]\d{14})\b)re",
     valid_thai_13_plus_suffix, "country:TH regex compile"},
    {"TH_TAX_ID", "tax_id", "government_id", "country:TH", kRegexCand, "port-candidate",
     R"re((?i)(?:TIN|Tax ID|เลขประจำตัวผู้เสียภาษีอากร|เลขผู้เสียภาษี|เลขภาษีบริษัท|เลขภาษี|TIN/PIN for tax filing))re" ZV_SEP
     R"re((?:คือ\s*)?(?P<value>[0-8](?:[-\s]?\d){12})\b)re",
     valid_thai_labeled_13, "country:TH regex compile"},
    {"TH_NATIONAL_ID", "national_id", "government_id", "country:TH", kRegexCand,
     "port-candidate-if-checksum-policy-accepted",
     R"re((?i)(?:Thai ID number|Thai national ID|National ID|Citizen ID|Identification Number|ID number|เลขประจำตัวประชาชน|เลขบัตรประชาชน|รหัสบัตรประชาชน|บัตรประชาชน|pid)(?:ของ[^\d]{0,40}|(?:คนไข้|ผู้ป่วย))?)re" ZV_SEP
     R"re((?:คือ\s*)?(?P<value>[1-8](?:[-\s]?\d){12})\b)re",
     valid_thai_national_id_labelled, "country:TH regex compile"},
    {"TH_PHONE_LOCAL", "phone", "contact", "country:TH", kRegexCand, kConservative,
     R"re((?i)(?:mobile|phone|contact\s*phone|recipient\s*phone|owner\s*phone|driver\s*phone|accounts\s*contact|depot\s*landline|office\s*phone|มือถือ|เบอร์มือถือ|โทรศัพท์|โทร|เบอร์|ติดต่อ|โทรศัพท์สำนักงาน|เบอร์สำนักงาน|เบอร์ติดต่อกลับที่สำนักงาน|ติดต่อกลับที่เบอร์|line)(?:ที่ติดต่อได้)?(?:คนไข้|ผู้ป่วย)?(?:ที่โทรไปตะกี้)?(?:(?>\s*[:：|]?\s*)|"?\s*,\s*"?|"?\s*:\s*"?)?(?:คือ\s*)?(?P<value>(?:0[689][-\s]?\d{4}[-\s]?\d{4}|0[689]\d[-\s]?\d{3}[-\s]?\d{4}|\(0[689]\)[\s-]*\d{4}[\s-]*\d{4}|\(0[23457]\d?\)[\s-]*\d{3}[\s-]*\d{3,4}|0[23457]\d?[-\s]?\d{3}[-\s]?\d{3,4}))\b)re",
     valid_thai_local_phone, "country:TH regex compile"},
    {"TH_HEALTH_HRN", "healthcare_reference", "custom_sensitive", "country:TH", kRefCand, kConservative,
     R"re((?i)(?:HRN|Hospital\s*Reference(?:\s*(?:Number|No\.?)|(?:\s+HRN)?)?|Referral\s*(?:Reference|HRN)|เลขที่อ้างอิงใบส่งตัว\s*HRN|เลขอ้างอิงใบส่งตัว))re" ZV_SEP
     R"re((?:คือ\s*)?(?P<value>[A-Z0-9][A-Z0-9-]{7,24})\b)re",
     valid_th_health_hrn, "country:TH regex compile"},
    {"CREDIT_CARD", "payment_card", "payment_account", kGlobal, kBuiltin, kProd, R"re(\b(?:\d[ \-]?){12,18}\d\b)re",
     luhn_valid, "global validator regex compile", nullptr, nullptr, StartHint::kDigitAtWordStart},
    {"EMAIL", "email", "contact", kGlobal, kBuiltin, kProd,
     R"re(\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)re", nullptr, "global regex compile",
     R"re(\b(?C1)[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)re", &kEmailGuard, StartHint::kRunBeforeAnchor,
     &kEmailAnchor},
    {"PHONE_E164", "phone", "contact", kGlobal, kBuiltin, kProd, R"re(\+\d{1,3}[\s\-]?(?:\d[\s\-]?){4,14}\d)re",
     nullptr, "PHONE_E164 regex compile"},
    {"NO_NATIONAL_IDENTITY_NUMBER", "national_id", "government_id", "country:NO", kRegexCand, kConservative,
     R"re((?i)(?:fødselsnummer|fodselsnummer|fødselsnr\.?|fodselsnr\.?|personnummer|personnr\.?|fnr\.?|nasjonalt\s*identitetsnummer|norsk\s*identitetsnummer|identitetsnummer|national\s*identity\s*(?:number|no\.?)|norwegian\s*national\s*identity\s*(?:number|no\.?)|d[-\s]?(?:number|nummer)|d-nummer)(?:\s*(?:number|no\.?|#))?(?>\s*[:：=|]?\s*)?(?P<value>\d{6}[\s-]?\d{5})\b)re",
     valid_norway_identity_number, "country:NO regex compile"},
    {"NO_ORGANIZATION_NUMBER", "organization_number", "business_identifier", "country:NO", kRefCand, kConservative,
     R"re((?i)(?:organisasjonsnummer|foretaksnummer|bedriftsnummer|org\.?\s*nr\.?|organisation\s*(?:number|no\.?)|organization\s*(?:number|no\.?)|enhetsregisteret\s*(?:number|no\.?)|vat[-\s]?(?:number|no\.?)|mva[-\s]?(?:nummer|nr\.?))(?:\s*(?:number|no\.?|#))?(?>\s*[:：=|]?\s*)?(?P<value>\d{3}[\s-]?\d{3}[\s-]?\d{3})\b)re",
     valid_norway_organization_number, "country:NO regex compile"},
    {"NO_PHONE_LOCAL", "phone", "contact", "country:NO", kRegexCand, kConservative,
     R"re((?i)(?:telefon(?:nummer)?|tlf\.?(?:\s*nr\.?)?|mobil(?:nummer)?|kontakttelefon|arbeidstelefon|direktetelefon|sentralbord|phone(?:\s*(?:number|no\.?|#))?|mobile(?:\s*(?:number|no\.?|#))?|contact(?:\s*(?:phone|number|no\.?)?)|office\s*(?:phone|telephone)|norway\s*(?:phone|mobile|telephone)|norwegian\s*(?:phone|mobile|telephone))(?>\s*[:：=|]?\s*)?(?P<value>\d(?:[ \t-]?\d){7})\b)re",
     valid_norway_local_phone, "country:NO regex compile"},
    {"NO_BANK_ACCOUNT", "bank_account", "payment_account", "country:NO", kRefCand, kConservative,
     R"re((?i)(?:kontonummer|konto\s*nr\.?|bankkonto(?:nummer)?|bank\s*account(?:\s*(?:number|no\.?|#))?|account\s*(?:number|no\.?)|norwegian\s*(?:bban|bank\s*account)|konto\s*[:：=|])(?>\s*[:：=|]?\s*)?(?P<value>\d{4}[.\s-]?\d{2}[.\s-]?\d{5})\b)re",
     valid_norway_bank_account, "country:NO regex compile"},
};

#undef ZV_SEP
#undef ZV_ENV_VALUE

// Rows of a country layer begin with a label group; they are tried only
// where one of their labels begins, found for all of them in one pass.
bool is_labelled(const RowSpec& s) { return std::string_view(s.layer).starts_with("country:"); }

// The group an expression of the form "(?i)(...)..." begins with, when that
// group is not optional: every match begins with a match of it.
std::string_view leading_group(std::string_view expr) {
  if (!expr.starts_with("(?i)(")) return {};
  size_t i = 4;
  int depth = 0;
  bool in_class = false;
  for (; i < expr.size(); ++i) {
    char c = expr[i];
    if (c == '\\') {
      ++i;
    } else if (in_class) {
      if (c == ']') in_class = false;
    } else if (c == '[') {
      in_class = true;
      if (i + 1 < expr.size() && expr[i + 1] == '^') ++i;
      if (i + 1 < expr.size() && expr[i + 1] == ']') ++i;  // a leading ']' is a member
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      break;
    }
  }
  if (i >= expr.size()) return {};
  if (i + 1 < expr.size() && std::string_view("?*+{").find(expr[i + 1]) != std::string_view::npos) return {};
  return expr.substr(4, i - 3);
}

void fail_build(const char* group, const char* name, const std::string& why) {
  std::fprintf(stderr, "%s: %s: %s\n", group, name, why.c_str());
  std::abort();
}

std::vector<BuiltinPattern> build_table() {
  std::vector<BuiltinPattern> rows;
  rows.reserve(kPatternCount);
  for (const RowSpec& s : kRows) {
    StartHint hint = is_labelled(s) ? StartHint::kListed : s.hint;
    auto re = Regex::compile(s.guarded ? s.guarded : s.regex, s.guard, hint, s.run);
    if (!re) fail_build(s.compile_group, s.name, re.error());
    if (is_labelled(s) && leading_group(s.regex).empty()) fail_build(s.compile_group, s.name, "no leading label group");
    rows.push_back(BuiltinPattern{s.name, s.entity_type, s.category, s.layer, s.source, s.status, s.regex, std::move(*re),
                                  s.validator, is_labelled(s), s.finder});
  }
  return rows;
}

Regex build_label_pass() {
  std::string expr = "(?i)(?:";
  bool first = true;
  for (const RowSpec& s : kRows) {
    if (!is_labelled(s)) continue;
    if (!first) expr.push_back('|');
    first = false;
    expr += leading_group(s.regex);
  }
  expr.push_back(')');
  auto re = Regex::compile(expr, nullptr, StartHint::kScreenedStarts);
  if (!re) fail_build("label pass", "country rows", re.error());
  return std::move(*re);
}

// ---- value forms the validators read ----

std::string ascii_digits(std::string_view v) {
  std::string out;
  for (char c : v)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

std::string upper_alnum(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (is_ascii_digit(c)) out.push_back(c);
    else if (is_ascii_letter(c)) out.push_back(static_cast<char>(c & ~0x20));
  }
  return out;
}

std::string reference_chars(std::string_view v) {
  std::string out;
  for (char c : v)
    if (is_ascii_digit(c) || is_ascii_letter(c) || c == '-') out.push_back(c);
  return out;
}

int digit_at(const std::string& d, size_t pos1) { return d[pos1 - 1] - '0'; }
int two_digits(const std::string& d, size_t pos1) { return digit_at(d, pos1) * 10 + digit_at(d, pos1 + 1); }

bool thai13_digits(std::string_view d) {
  if (d.size() != 13 || d[0] < '1' || d[0] > '8') return false;
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (d[i] - '0') * (13 - i);
  int check = (11 - sum % 11) % 10;
  return d[12] - '0' == check;
}

bool mod11_ok(const std::string& d, std::initializer_list<int> weights) {
  int sum = 0;
  size_t i = 0;
  for (int w : weights) sum += (d[i++] - '0') * w;
  int r = sum % 11;
  if (r == 1) return false;
  int check = r == 0 ? 0 : 11 - r;
  return d.back() - '0' == check;
}

bool luhn_digits(const std::string& d) {
  int sum = 0;
  bool dbl = false;
  for (auto it = d.rbegin(); it != d.rend(); ++it) {
    int x = *it - '0';
    if (dbl) {
      x *= 2;
      if (x >= 10) x -= 9;
    }
    sum += x;
    dbl = !dbl;
  }
  return sum % 10 == 0;
}

bool starts_with_any(const std::string& d, std::initializer_list<const char*> prefixes) {
  for (const char* p : prefixes)
    if (d.rfind(p, 0) == 0) return true;
  return false;
}

}  // namespace

void env_value_readings(std::string_view text, size_t start, size_t end, std::deque<std::string>& owned,
                        std::vector<std::string_view>& out) {
  std::string_view value = text.substr(start, end - start);
  // Only the double-quoted alternative leaves a '"' on both sides of its
  // value: an unquoted one never ends before a quote.
  bool double_quoted = start > 0 && text[start - 1] == '"' && end < text.size() && text[end] == '"';
  std::string_view read = value;
  if (double_quoted && value.find('\\') != std::string_view::npos) {
    std::string unescaped;
    unescaped.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
      char c = value[i];
      if (c == '\\' && i + 1 < value.size()) {
        char next = value[i + 1];
        char as = next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next == '"' || next == '\\' ? next : 0;
        if (as != 0) {
          unescaped.push_back(as);
          ++i;
          continue;
        }
      }
      unescaped.push_back(c);
    }
    if (unescaped != value) {
      read = owned.emplace_back(std::move(unescaped));
      out.push_back(read);
    }
  }
  for (std::string_view v : {value, read}) {
    if (v.find('\n') == std::string_view::npos) continue;
    for (size_t from = 0; from <= v.size();) {
      size_t line_end = std::min(v.find('\n', from), v.size());
      out.push_back(v.substr(from, line_end - from));
      from = line_end + 1;
    }
    if (read.data() == value.data()) break;
  }
}

std::span<const BuiltinPattern> patterns() {
  static const std::vector<BuiltinPattern> table = build_table();
  return table;
}

const Regex& label_pass() {
  static const Regex re = build_label_pass();
  return re;
}

std::vector<std::string> normalized_active_layers(std::span<const std::string> layers) {
  std::vector<std::string> out;
  if (std::find(layers.begin(), layers.end(), kGlobal) == layers.end()) out.emplace_back(kGlobal);
  for (const auto& l : layers)
    if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
  return out;
}

std::string layer_hash(std::span<const std::string> layers) {
  auto norm = normalized_active_layers(layers);
  std::vector<std::string> lines;
  for (const auto& l : norm) lines.push_back("active-layer|" + l);
  for (const RowSpec& s : kRows) {
    if (std::find(norm.begin(), norm.end(), s.layer) == norm.end()) continue;
    std::string line;
    for (const char* f : {s.layer, s.name, s.entity_type, s.category, s.source, s.status}) {
      if (!line.empty()) line.push_back('|');
      line += f;
    }
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined.push_back('\n');
    joined += lines[i];
  }
  return crypto::sha256_hex(joined);
}

bool valid_thai_13(std::string_view value) { return thai13_digits(ascii_digits(value)); }

bool luhn_valid(std::string_view value) {
  std::string d = ascii_digits(value);
  if (d.size() < 13 || d.size() > 19) return false;
  if (d.size() == 13 && thai13_digits(d)) return false;
  if (d.size() == 15 && thai13_digits(std::string_view(d).substr(0, 13))) return false;
  return luhn_digits(d);
}

bool valid_ae_emirates_id(std::string_view value) {
  std::string d = ascii_digits(value);
  return d.size() == 15 && (d.rfind("78419", 0) == 0 || d.rfind("78420", 0) == 0);
}

bool valid_ae_mobile_phone(std::string_view value) {
  std::string d = ascii_digits(value);
  return d.size() == 10 && starts_with_any(d, {"050", "052", "054", "055", "056", "058"});
}

bool valid_ae_fixed_phone(std::string_view value) {
  std::string d = ascii_digits(value);
  return d.size() == 9 && starts_with_any(d, {"02", "03", "04", "06", "07", "09"});
}

bool valid_ae_trn(std::string_view value) { return ascii_digits(value).size() == 15; }

bool valid_ae_tin(std::string_view value) { return ascii_digits(value).size() == 10; }

bool valid_sg_nric_fin(std::string_view value) {
  std::string u = upper_alnum(value);
  if (u.size() != 9 || std::string_view("STFGM").find(u[0]) == std::string_view::npos) return false;
  for (size_t i = 1; i <= 7; ++i)
    if (!is_ascii_digit(u[i])) return false;
  return is_upper(u[8]);
}

bool valid_sg_uen(std::string_view value) {
  std::string u = upper_alnum(value);
  auto digits = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
      if (!is_ascii_digit(u[i])) return false;
    return true;
  };
  auto letters = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
      if (!is_upper(u[i])) return false;
    return true;
  };
  if (u.size() == 9) return digits(0, 8) && letters(8, 1);
  if (u.size() == 10) {
    if (digits(0, 9) && letters(9, 1)) return true;
    return u[0] == 'T' && digits(1, 2) && letters(3, 2) && digits(5, 4) && letters(9, 1);
  }
  return false;
}

bool valid_sg_local_phone(std::string_view value) {
  std::string d = ascii_digits(value);
  return d.size() == 8 && std::string_view("3689").find(d[0]) != std::string_view::npos;
}

bool valid_sg_health_hrn(std::string_view value) {
  std::string r = reference_chars(value);
  if (r.size() < 10 || r.size() > 21) return false;
  size_t alnum = 0, digits = 0;
  for (char c : r) {
    if (c != '-') ++alnum;
    if (is_ascii_digit(c)) ++digits;
  }
  return alnum >= 10 && alnum <= 16 && digits >= 3;
}

bool valid_thai_13_plus_suffix(std::string_view value) {
  std::string d = ascii_digits(value);
  return d.size() == 15 && thai13_digits(std::string_view(d).substr(0, 13));
}

bool valid_thai_labeled_13(std::string_view value) {
  std::string d = ascii_digits(value);
  return d.size() == 13 && d[0] >= '0' && d[0] <= '8';
}

bool valid_thai_national_id_labelled(std::string_view value) {
  std::string d = ascii_digits(value);
  return d.size() == 13 && d[0] >= '1' && d[0] <= '8';
}

bool valid_thai_local_phone(std::string_view value) {
  std::string d = ascii_digits(value);
  if (d.size() == 10) return starts_with_any(d, {"06", "08", "09"});
  if (d.size() == 9) return starts_with_any(d, {"02", "03", "04", "05", "07"});
  return false;
}

bool valid_th_health_hrn(std::string_view value) {
  std::string r = reference_chars(value);
  if (r.size() < 8 || r.size() > 25) return false;
  size_t digits = 0, hyphens = 0;
  for (char c : r) {
    if (is_ascii_digit(c)) ++digits;
    if (c == '-') ++hyphens;
  }
  return digits >= 3 && hyphens >= 1;
}

bool valid_norway_identity_number(std::string_view value) {
  std::string d = ascii_digits(value);
  if (d.size() != 11) return false;
  int day = two_digits(d, 1);
  if (d[0] >= '4' && d[0] <= '7') day -= 40;
  int month = two_digits(d, 3);
  return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

bool valid_norway_organization_number(std::string_view value) {
  std::string d = ascii_digits(value);
  return d.size() == 9 && mod11_ok(d, {3, 2, 7, 6, 5, 4, 3, 2});
}

bool valid_norway_local_phone(std::string_view value) {
  std::string d = ascii_digits(value);
  if (d.size() != 8) return false;
  int p = two_digits(d, 1);
  return (p >= 20 && p <= 57) || (p >= 60 && p <= 79) || (p >= 90 && p <= 99);
}

bool valid_norway_bank_account(std::string_view value) {
  std::string d = ascii_digits(value);
  if (d.size() != 11) return false;
  int kind = two_digits(d, 5);
  return kind >= 1 && kind <= 89 && mod11_ok(d, {5, 4, 3, 2, 7, 6, 5, 4, 3, 2});
}

}  // namespace zv::services::privacy_filter::patterns
