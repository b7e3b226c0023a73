/*
 * Turns country codes into Russian or English names and finds a country's code in free text. Both
 * directions use one constant table. Codes are normalized first and then found by binary search,
 * which relies on the order of the rows. Text is compared with a lower-case list of all names,
 * built from the table on first use, and the longest name that stands as a whole word wins.
 * Unusable or unknown input gives no value, never an error.
 */
#include "utils/country_names.h"

#include "core/text_util.h"

#include <QList>

#include <algorithm>
#include <iterator>

namespace mirvo {

namespace {

// One country. The strings are zero-terminated literals that live as long as the program, so rows
// and pointers to them may be kept freely. The code must be two capital letters, as `normalizeIso`
// lets nothing else through to the search.
struct CountryRow {
    const char16_t *code;
    const char16_t *russian;
    const char16_t *english;
};

// Ordered by code. Bouvet Island has no row: nobody runs servers there.
constexpr CountryRow kCountries[] = {
    {u"AD", u"Андорра", u"Andorra"},
    {u"AE", u"ОАЭ", u"United Arab Emirates"},
    {u"AF", u"Афганистан", u"Afghanistan"},
    {u"AG", u"Антигуа и Барбуда", u"Antigua and Barbuda"},
    {u"AI", u"Ангилья", u"Anguilla"},
    {u"AL", u"Албания", u"Albania"},
    {u"AM", u"Армения", u"Armenia"},
    {u"AO", u"Ангола", u"Angola"},
    {u"AQ", u"Антарктида", u"Antarctica"},
    {u"AR", u"Аргентина", u"Argentina"},
    {u"AS", u"Американское Самоа", u"American Samoa"},
    {u"AT", u"Австрия", u"Austria"},
    {u"AU", u"Австралия", u"Australia"},
    {u"AW", u"Аруба", u"Aruba"},
    {u"AX", u"Аландские острова", u"Åland Islands"},
    {u"AZ", u"Азербайджан", u"Azerbaijan"},
    {u"BA", u"Босния и Герцеговина", u"Bosnia and Herzegovina"},
    {u"BB", u"Барбадос", u"Barbados"},
    {u"BD", u"Бангладеш", u"Bangladesh"},
    {u"BE", u"Бельгия", u"Belgium"},
    {u"BF", u"Буркина-Фасо", u"Burkina Faso"},
    {u"BG", u"Болгария", u"Bulgaria"},
    {u"BH", u"Бахрейн", u"Bahrain"},
    {u"BI", u"Бурунди", u"Burundi"},
    {u"BJ", u"Бенин", u"Benin"},
    {u"BL", u"Сен-Бартелеми", u"Saint Barthélemy"},
    {u"BM", u"Бермуды", u"Bermuda"},
    {u"BN", u"Бруней", u"Brunei"},
    {u"BO", u"Боливия", u"Bolivia"},
    {u"BQ", u"Бонэйр", u"Caribbean Netherlands"},
    {u"BR", u"Бразилия", u"Brazil"},
    {u"BS", u"Багамы", u"Bahamas"},
    {u"BT", u"Бутан", u"Bhutan"},
    {u"BW", u"Ботсвана", u"Botswana"},
    {u"BY", u"Беларусь", u"Belarus"},
    {u"BZ", u"Белиз", u"Belize"},
    {u"CA", u"Канада", u"Canada"},
    {u"CC", u"Кокосовые острова", u"Cocos (Keeling) Islands"},
    {u"CD", u"ДР Конго", u"DR Congo"},
    {u"CF", u"ЦАР", u"Central African Republic"},
    {u"CG", u"Конго", u"Congo"},
    {u"CH", u"Швейцария", u"Switzerland"},
    {u"CI", u"Кот-д’Ивуар", u"Côte d’Ivoire"},
    {u"CK", u"Острова Кука", u"Cook Islands"},
    {u"CL", u"Чили", u"Chile"},
    {u"CM", u"Камерун", u"Cameroon"},
    {u"CN", u"Китай", u"China"},
    {u"CO", u"Колумбия", u"Colombia"},
    {u"CR", u"Коста-Рика", u"Costa Rica"},
    {u"CU", u"Куба", u"Cuba"},
    {u"CV", u"Кабо-Верде", u"Cape Verde"},
    {u"CW", u"Кюрасао", u"Curaçao"},
    {u"CX", u"Остров Рождества", u"Christmas Island"},
    {u"CY", u"Кипр", u"Cyprus"},
    {u"CZ", u"Чехия", u"Czechia"},
    {u"DE", u"Германия", u"Germany"},
    {u"DJ", u"Джибути", u"Djibouti"},
    {u"DK", u"Дания", u"Denmark"},
    {u"DM", u"Доминика", u"Dominica"},
    {u"DO", u"Доминиканская Республика", u"Dominican Republic"},
    {u"DZ", u"Алжир", u"Algeria"},
    {u"EC", u"Эквадор", u"Ecuador"},
    {u"EE", u"Эстония", u"Estonia"},
    {u"EG", u"Египет", u"Egypt"},
    {u"EH", u"Западная Сахара", u"Western Sahara"},
    {u"ER", u"Эритрея", u"Eritrea"},
    {u"ES", u"Испания", u"Spain"},
    {u"ET", u"Эфиопия", u"Ethiopia"},
    {u"FI", u"Финляндия", u"Finland"},
    {u"FJ", u"Фиджи", u"Fiji"},
    {u"FK", u"Фолклендские острова", u"Falkland Islands"},
    {u"FM", u"Микронезия", u"Micronesia"},
    {u"FO", u"Фарерские острова", u"Faroe Islands"},
    {u"FR", u"Франция", u"France"},
    {u"GA", u"Габон", u"Gabon"},
    {u"GB", u"Великобритания", u"United Kingdom"},
    {u"GD", u"Гренада", u"Grenada"},
    {u"GE", u"Грузия", u"Georgia"},
    {u"GF", u"Французская Гвиана", u"French Guiana"},
    {u"GG", u"Гернси", u"Guernsey"},
    {u"GH", u"Гана", u"Ghana"},
    {u"GI", u"Гибралтар", u"Gibraltar"},
    {u"GL", u"Гренландия", u"Greenland"},
    {u"GM", u"Гамбия", u"Gambia"},
    {u"GN", u"Гвинея", u"Guinea"},
    {u"GP", u"Гваделупа", u"Guadeloupe"},
    {u"GQ", u"Экваториальная Гвинея", u"Equatorial Guinea"},
    {u"GR", u"Греция", u"Greece"},
    {u"GS", u"Южная Георгия и Южные Сандвичевы острова", u"South Georgia and South Sandwich Islands"},
    {u"GT", u"Гватемала", u"Guatemala"},
    {u"GU", u"Гуам", u"Guam"},
    {u"GW", u"Гвинея-Бисау", u"Guinea-Bissau"},
    {u"GY", u"Гайана", u"Guyana"},
    {u"HK", u"Гонконг", u"Hong Kong"},
    {u"HM", u"Остров Херд и острова Макдональд", u"Heard and McDonald Islands"},
    {u"HN", u"Гондурас", u"Honduras"},
    {u"HR", u"Хорватия", u"Croatia"},
    {u"HT", u"Гаити", u"Haiti"},
    {u"HU", u"Венгрия", u"Hungary"},
    {u"ID", u"Индонезия", u"Indonesia"},
    {u"IE", u"Ирландия", u"Ireland"},
    {u"IL", u"Израиль", u"Israel"},
    {u"IM", u"Остров Мэн", u"Isle of Man"},
    {u"IN", u"Индия", u"India"},
    {u"IO", u"Британская территория в Индийском океане", u"British Indian Ocean Territory"},
    {u"IQ", u"Ирак", u"Iraq"},
    {u"IR", u"Иран", u"Iran"},
    {u"IS", u"Исландия", u"Iceland"},
    {u"IT", u"Италия", u"Italy"},
    {u"JE", u"Джерси", u"Jersey"},
    {u"JM", u"Ямайка", u"Jamaica"},
    {u"JO", u"Иордания", u"Jordan"},
    {u"JP", u"Япония", u"Japan"},
    {u"KE", u"Кения", u"Kenya"},
    {u"KG", u"Киргизия", u"Kyrgyzstan"},
    {u"KH", u"Камбоджа", u"Cambodia"},
    {u"KI", u"Кирибати", u"Kiribati"},
    {u"KM", u"Коморы", u"Comoros"},
    {u"KN", u"Сент-Китс и Невис", u"Saint Kitts and Nevis"},
    {u"KP", u"КНДР", u"North Korea"},
    {u"KR", u"Южная Корея", u"South Korea"},
    {u"KW", u"Кувейт", u"Kuwait"},
    {u"KY", u"Каймановы острова", u"Cayman Islands"},
    {u"KZ", u"Казахстан", u"Kazakhstan"},
    {u"LA", u"Лаос", u"Laos"},
    {u"LB", u"Ливан", u"Lebanon"},
    {u"LC", u"Сент-Люсия", u"Saint Lucia"},
    {u"LI", u"Лихтенштейн", u"Liechtenstein"},
    {u"LK", u"Шри-Ланка", u"Sri Lanka"},
    {u"LR", u"Либерия", u"Liberia"},
    {u"LS", u"Лесото", u"Lesotho"},
    {u"LT", u"Литва", u"Lithuania"},
    {u"LU", u"Люксембург", u"Luxembourg"},
    {u"LV", u"Латвия", u"Latvia"},
    {u"LY", u"Ливия", u"Libya"},
    {u"MA", u"Марокко", u"Morocco"},
    {u"MC", u"Монако", u"Monaco"},
    {u"MD", u"Молдова", u"Moldova"},
    {u"ME", u"Черногория", u"Montenegro"},
    {u"MF", u"Сен-Мартен", u"Saint Martin"},
    {u"MG", u"Мадагаскар", u"Madagascar"},
    {u"MH", u"Маршалловы Острова", u"Marshall Islands"},
    {u"MK", u"Северная Македония", u"North Macedonia"},
    {u"ML", u"Мали", u"Mali"},
    {u"MM", u"Мьянма", u"Myanmar"},
    {u"MN", u"Монголия", u"Mongolia"},
    {u"MO", u"Макао", u"Macao"},
    {u"MP", u"Северные Марианские острова", u"Northern Mariana Islands"},
    {u"MQ", u"Мартиника", u"Martinique"},
    {u"MR", u"Мавритания", u"Mauritania"},
    {u"MS", u"Монтсеррат", u"Montserrat"},
    {u"MT", u"Мальта", u"Malta"},
    {u"MU", u"Маврикий", u"Mauritius"},
    {u"MV", u"Мальдивы", u"Maldives"},
    {u"MW", u"Малави", u"Malawi"},
    {u"MX", u"Мексика", u"Mexico"},
    {u"MY", u"Малайзия", u"Malaysia"},
    {u"MZ", u"Мозамбик", u"Mozambique"},
    {u"NA", u"Намибия", u"Namibia"},
    {u"NC", u"Новая Каледония", u"New Caledonia"},
    {u"NE", u"Нигер", u"Niger"},
    {u"NF", u"Остров Норфолк", u"Norfolk Island"},
    {u"NG", u"Нигерия", u"Nigeria"},
    {u"NI", u"Никарагуа", u"Nicaragua"},
    {u"NL", u"Нидерланды", u"Netherlands"},
    {u"NO", u"Норвегия", u"Norway"},
    {u"NP", u"Непал", u"Nepal"},
    {u"NR", u"Науру", u"Nauru"},
    {u"NU", u"Ниуэ", u"Niue"},
    {u"NZ", u"Новая Зеландия", u"New Zealand"},
    {u"OM", u"Оман", u"Oman"},
    {u"PA", u"Панама", u"Panama"},
    {u"PE", u"Перу", u"Peru"},
    {u"PF", u"Французская Полинезия", u"French Polynesia"},
    {u"PG", u"Папуа — Новая Гвинея", u"Papua New Guinea"},
    {u"PH", u"Филиппины", u"Philippines"},
    {u"PK", u"Пакистан", u"Pakistan"},
    {u"PL", u"Польша", u"Poland"},
    {u"PM", u"Сен-Пьер и Микелон", u"Saint Pierre and Miquelon"},
    {u"PN", u"Острова Питкэрн", u"Pitcairn Islands"},
    {u"PR", u"Пуэрто-Рико", u"Puerto Rico"},
    {u"PS", u"Палестина", u"Palestine"},
    {u"PT", u"Португалия", u"Portugal"},
    {u"PW", u"Палау", u"Palau"},
    {u"PY", u"Парагвай", u"Paraguay"},
    {u"QA", u"Катар", u"Qatar"},
    {u"RE", u"Реюньон", u"Réunion"},
    {u"RO", u"Румыния", u"Romania"},
    {u"RS", u"Сербия", u"Serbia"},
    {u"RU", u"Россия", u"Russia"},
    {u"RW", u"Руанда", u"Rwanda"},
    {u"SA", u"Саудовская Аравия", u"Saudi Arabia"},
    {u"SB", u"Соломоновы Острова", u"Solomon Islands"},
    {u"SC", u"Сейшелы", u"Seychelles"},
    {u"SD", u"Судан", u"Sudan"},
    {u"SE", u"Швеция", u"Sweden"},
    {u"SG", u"Сингапур", u"Singapore"},
    {u"SH", u"Остров Святой Елены", u"Saint Helena"},
    {u"SI", u"Словения", u"Slovenia"},
    {u"SJ", u"Шпицберген и Ян-Майен", u"Svalbard and Jan Mayen"},
    {u"SK", u"Словакия", u"Slovakia"},
    {u"SL", u"Сьерра-Леоне", u"Sierra Leone"},
    {u"SM", u"Сан-Марино", u"San Marino"},
    {u"SN", u"Сенегал", u"Senegal"},
    {u"SO", u"Сомали", u"Somalia"},
    {u"SR", u"Суринам", u"Suriname"},
    {u"SS", u"Южный Судан", u"South Sudan"},
    {u"ST", u"Сан-Томе и Принсипи", u"São Tomé and Príncipe"},
    {u"SV", u"Сальвадор", u"El Salvador"},
    {u"SX", u"Синт-Мартен", u"Sint Maarten"},
    {u"SY", u"Сирия", u"Syria"},
    {u"SZ", u"Эсватини", u"Eswatini"},
    {u"TC", u"Теркс и Кайкос", u"Turks and Caicos Islands"},
    {u"TD", u"Чад", u"Chad"},
    {u"TF", u"Французские Южные территории", u"French Southern Territories"},
    {u"TG", u"Того", u"Togo"},
    {u"TH", u"Таиланд", u"Thailand"},
    {u"TJ", u"Таджикистан", u"Tajikistan"},
    {u"TK", u"Токелау", u"Tokelau"},
    {u"TL", u"Восточный Тимор", u"Timor-Leste"},
    {u"TM", u"Туркменистан", u"Turkmenistan"},
    {u"TN", u"Тунис", u"Tunisia"},
    {u"TO", u"Тонга", u"Tonga"},
    {u"TR", u"Турция", u"Turkey"},
    {u"TT", u"Тринидад и Тобаго", u"Trinidad and Tobago"},
    {u"TV", u"Тувалу", u"Tuvalu"},
    {u"TW", u"Тайвань", u"Taiwan"},
    {u"TZ", u"Танзания", u"Tanzania"},
    {u"UA", u"Украина", u"Ukraine"},
    {u"UG", u"Уганда", u"Uganda"},
    {u"UM", u"Внешние малые острова США", u"U.S. Outlying Islands"},
    {u"US", u"США", u"United States"},
    {u"UY", u"Уругвай", u"Uruguay"},
    {u"UZ", u"Узбекистан", u"Uzbekistan"},
    {u"VA", u"Ватикан", u"Vatican City"},
    {u"VC", u"Сент-Винсент и Гренадины", u"Saint Vincent and the Grenadines"},
    {u"VE", u"Венесуэла", u"Venezuela"},
    {u"VG", u"Британские Виргинские острова", u"British Virgin Islands"},
    {u"VI", u"Виргинские острова США", u"U.S. Virgin Islands"},
    {u"VN", u"Вьетнам", u"Vietnam"},
    {u"VU", u"Вануату", u"Vanuatu"},
    {u"WF", u"Уоллис и Футуна", u"Wallis and Futuna"},
    {u"WS", u"Самоа", u"Samoa"},
    {u"YE", u"Йемен", u"Yemen"},
    {u"YT", u"Майотта", u"Mayotte"},
    {u"ZA", u"ЮАР", u"South Africa"},
    {u"ZM", u"Замбия", u"Zambia"},
    {u"ZW", u"Зимбабве", u"Zimbabwe"},
};

// The row for a code in any accepted spelling, or null when the code is malformed or has no row.
// The pointer leads into the constant table, so the caller neither frees it nor needs to copy the
// row.
const CountryRow *findRow(const std::optional<QString> &code)
{
    const std::optional<QString> normalized = CountryNames::normalizeIso(code);
    if (!normalized)
        return nullptr;
    // The table is sorted by code: a binary search keeps lookups cheap in long server lists.
    const QStringView key(*normalized);
    // Finds the first row whose code is not below the key, comparing UTF-16 units. A row added out
    // of order could make this miss codes that are in the table, while the search by name would
    // still find them.
    const auto it = std::lower_bound(std::begin(kCountries), std::end(kCountries), key,
        [](const CountryRow &row, QStringView k) { return QStringView(row.code) < k; });
    // The search gives a position even when the code is absent: "BV" lands on "BW", and "ZZ" lands
    // on the end. The end must be tested first, because it may not be dereferenced.
    if (it == std::end(kCountries) || QStringView(it->code) != key)
        return nullptr;
    return it;
}

// Whether `name` occurs in `text` with no letter right before or right after it.
bool containsAsWholeWord(const QString &text, const QString &name)
{
    // Goes on after a rejected hit, one character further, as a later one may stand alone. In
    // "nigeria, niger" the name "niger" is first found at 0, where an "i" follows, and then at 9,
    // where it ends the text and counts.
    for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) {
        const qsizetype end = at + name.size();
        // Only letters join words. Digits, hyphens and spaces separate them, so "germany2" and
        // "de-germany" both contain "germany". The bounds are tested first, so a name at either
        // edge of the text reads nothing outside it.
        const bool letterBefore = at > 0 && text.at(at - 1).isLetter();
        const bool letterAfter = end < text.size() && text.at(end).isLetter();
        if (!letterBefore && !letterAfter)
            return true;
    }
    return false;
}

// A name ready for comparison together with the row it came from, so that a hit leads straight to
// the code.
struct LoweredName {
    QString name;
    const CountryRow *row;
};

// Every name of the table in lower case, in table order and, per row, Russian before English.
const QList<LoweredName> &loweredNames()
{
    // Built once, on the first call, and constant from then on; the language makes this
    // initialization thread-safe. Later searches skip the conversion and lowering of every name.
    static const QList<LoweredName> names = [] {
        QList<LoweredName> list;
        // Taken by reference on purpose: the stored address must be that of the table's row, not
        // of a loop copy that is gone after each turn.
        for (const CountryRow &row : kCountries) {
            list.append({QString::fromUtf16(row.russian).toLower(), &row});
            list.append({QString::fromUtf16(row.english).toLower(), &row});
        }
        return list;
    }();
    return names;
}

} // namespace

// Brings a code to two capital Latin letters, or gives none. It checks the form only: "ZZ" passes
// here although the table has no such row, and `isKnown` is the call that tells the difference.
std::optional<QString> CountryNames::normalizeIso(const std::optional<QString> &code)
{
    if (!code)
        return std::nullopt;
    QString upper = trimText(*code).toUpper();
    // These two common spellings are replaced before the length check, which would otherwise
    // reject "USA" for its three letters. So "uk" becomes "GB" and "usa" becomes "US", while "gbr"
    // gives none.
    if (upper == QLatin1String("UK"))
        upper = QStringLiteral("GB");
    else if (upper == QLatin1String("USA"))
        upper = QStringLiteral("US");
    if (upper.size() != 2)
        return std::nullopt;
    for (const QChar c : upper) {
        // A plain range test instead of `isLetter`, which would also let through Cyrillic letters
        // such as those in "РФ".
        if (c < u'A' || c > u'Z')
            return std::nullopt;
    }
    return upper;
}

// The name for a code, in Russian or English. Without a row there is no value, and the caller
// decides what to show instead.
std::optional<QString> CountryNames::of(const std::optional<QString> &code, QStringView localeName)
{
    const CountryRow *row = findRow(code);
    if (!row)
        return std::nullopt;
    // Only the start is compared, in any case, so "ru", "ru_RU" and "RU" choose Russian. Every
    // other locale gets the English name.
    const bool russian = localeName.startsWith(u"ru", Qt::CaseInsensitive);
    return QString::fromUtf16(russian ? row->russian : row->english);
}

bool CountryNames::isKnown(const std::optional<QString> &code)
{
    return findRow(code) != nullptr;
}

// Looks for a country's name inside a longer text, such as a label, and gives its code. Names in
// both languages are tried whatever the locale. Codes in the text are not recognised: "DE 1"
// yields none.
std::optional<QString> CountryNames::isoFromName(QStringView text)
{
    // Lowered the same way as the names in the list, so the comparison itself can be exact.
    const QString haystack = trimText(text.toString().toLower());
    if (haystack.isEmpty())
        return std::nullopt;
    // The best row so far and the length of its matched name; both change together, and null means
    // nothing has matched yet.
    const CountryRow *best = nullptr;
    qsizetype bestLength = 0;
    for (const LoweredName &candidate : loweredNames()) {
        // Names under four characters are left out, so the text "США" alone gives no code. A name
        // no longer than the best one cannot win, so it is skipped before the costlier text
        // search. Among equally long names the earlier row stays: "iran iraq" gives "IQ", whose
        // row comes before "IR".
        if (candidate.name.size() < 4 || candidate.name.size() <= bestLength)
            continue;
        if (containsAsWholeWord(haystack, candidate.name)) {
            // A longer name replaces a shorter one that it contains: in "guinea-bissau" the name
            // "guinea" matches first with 6 characters, then "guinea-bissau" takes over with 13,
            // and the result is "GW" rather than "GN".
            best = candidate.row;
            bestLength = candidate.name.size();
        }
    }
    return best ? std::optional<QString>(QString::fromUtf16(best->code)) : std::nullopt;
}

} // namespace mirvo
