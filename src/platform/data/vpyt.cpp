/*
 * Maps characters to upper-case pinyin initials through a flat table over the CJK block
 * U+4E00..U+9FFF, built once on first use. Level-1 GB2312 hanzi get their letter from their
 * area/position code and the bound table, because that level is ordered by sound. The string
 * tables then add or override single characters. initialOf reads the table for hanzi and passes
 * ASCII letters (upper-cased) and digits through; getStrPYIndex joins the initials of a text and
 * drops characters that have none.
 */
#include "data/vpyt.h"

#include <QTextCodec>

#include <array>

namespace {

constexpr ushort kCjkFirst = 0x4E00;
constexpr ushort kCjkLast = 0x9FFF;

// GB2312 level-1 hanzi are ordered by pronunciation: each entry is the first area/position code
// (area * 100 + position) of an initial, the last one closing the range.
constexpr int kLevel1Bounds[] = {1601, 1637, 1833, 2078, 2274, 2302, 2433, 2594, 2787, 3106, 3212, 3472,
                                 3635, 3722, 3730, 3858, 4027, 4086, 4390, 4558, 4684, 4925, 5249, 5590};
// One letter per range between consecutive bounds, so there is one letter fewer than there are
// bounds.
constexpr char kLevel1Letters[] = "ABCDEFGHJKLMNOPQRSTWXYZ";

// Level-2 hanzi (ordered by radical, not sound) and characters outside GB2312 that are common in
// security, company and place names: character followed by its initial.
const char kExtraInitials[] = "鑫X 晟S 骅H 濮P 泸L 沱T 邕Y 琪Q 骐Q 馨X 璞P 煜Y 昊H 昱Y 炜W "
                              "烨Y 瑛Y 瑜Y 琨K 珏J 玮W 翎L 翊Y 琦Q 韬T 嵘R 崧S 岚L 钜J 铖C "
                              "钰Y 锂L 钴G 钛T 钼M 铼L 锆G 铟Y 铑L 钯B 钽T 铌N 铋B 锶S 钍T "
                              "碲D 氩Y 酯Z 肽T 赟Y 祺Q 禧X 瑾J 璐L 琰Y 珑L 玺X 珂K 瑭T 璋Z "
                              "瀚H 淼M 焱Y 麒Q 麟L 骊L 骥J 骢C 驿Y 岱D 崂L 嵩S 岷M 峤Q 泓H "
                              "溧L 浔X 漯L 汴B 邳P 郯T 郓Y 邺Y 亳B 谯Q 濠H 冼X 暄X 昶C 晔Y "
                              "晗H 曦X 曜Y 炅J 焜K 煊X 熠Y 燊S 钊Z 钺Y 铠K 镒Y 兖Y 圳Z 塬Y "
                              "芃P 荟H 萃C 蔻K 菁J 蓥Y 瞿Q 阆L 闳H 罡G 羿Y 睿R 彧Y 奕Y 弈Y "
                              "祎Y 桉A 楠N 榕R 樾Y 柘Z 栎L 杞Q 槟B 粲C 缙J 绮Q 绫L 颀Q 颢H "
                              "甬Y 邡F 鄞Y 婺W 嵊S 砺L 碚B 岙A 淞S 泾J 汶W 淙C 潇X 沅Y 澧L "
                              "泗S 洮T 潼T 昕X 晞X 旸Y 珺J 堃K 昇S 玥Y 旻M 璟J 喆Z 犇B 淦G "
                              "滢Y 瀛Y 沣F 浈Z 荃Q 衢Q 婧J 嫣Y 娅Y 妍Y 姝S 琬W 琮C 璇X 璨C "
                              "琚J 瑄X 瑷A 珈J 珅S 珩H 珙G 瑙N 玳D 沔M 汨M 涿Z 渑M 濉S 睢S "
                              "歙S 黟Y 鄱P 醴L 耒L 湄M 畲S 邛Q 郫P 犍Q 崃L 涞L 蔺L 芮R 荥X "
                              "郾Y 偃Y 骁X 骞Q 骧X 鹭L 鸾L 鹞Y 鹫J 铿K 锃Z 锟K 锴K 锵Q 镕R "
                              "镔B 镛Y 钇Y 钪K 钌L 钐S 钕N 钬H 铒E 铕Y 铥D 镝D 镥L 镱Y 铷R "
                              "铯S 钫F 锘N 锕A ";

// Level-1 characters with two readings, sorted by the one names do not use: 银行 (hang),
// 西藏 (zang).
const char kNameReadings[] = "行H 藏Z ";

char level1Initial(int areaPos)
{
    // Linear scan over the half-open ranges [bound i, bound i+1), where range i gives letter i.
    // Example: 1601 falls in the first range and gives 'A'; codes below the first bound, or at or
    // past the last, give 0.
    for (int i = 0; i + 1 < int(sizeof(kLevel1Bounds) / sizeof(kLevel1Bounds[0])); ++i) {
        if (areaPos >= kLevel1Bounds[i] && areaPos < kLevel1Bounds[i + 1])
            return kLevel1Letters[i];
    }
    return 0;
}

using InitialTable = std::array<char, kCjkLast - kCjkFirst + 1>;

// Built once: a flat table makes initialOf a single array read, also for 50,000 names.
InitialTable buildTable()
{
    // Zero-initialized: 0 marks a character with no known initial.
    InitialTable table{};
    // Without a GB2312 codec the level-1 part is skipped and only the string tables fill the
    // table.
    if (QTextCodec* codec = QTextCodec::codecForName("GB2312")) {
        QByteArray bytes(2, '\0');
        // Level-1 hanzi lie in areas 16 to 55; level1Initial rejects positions past the last
        // bound.
        for (int area = 16; area <= 55; ++area) {
            for (int pos = 1; pos <= 94; ++pos) {
                const char letter = level1Initial(area * 100 + pos);
                if (!letter)
                    continue;
                // EUC form of a GB2312 code: 0xA0 is added to area and position, e.g. area 16
                // position 1 becomes the bytes 0xB0 0xA1.
                bytes[0] = char(0xA0 + area);
                bytes[1] = char(0xA0 + pos);
                const QString ch = codec->toUnicode(bytes);
                // Only a single decoded character inside the table's range is stored.
                if (ch.size() == 1 && ch.at(0).unicode() >= kCjkFirst && ch.at(0).unicode() <= kCjkLast)
                    table[ch.at(0).unicode() - kCjkFirst] = letter;
            }
        }
    }
    // The name readings come last, so they overwrite the letters level 1 gave those characters.
    const QString extra = QString::fromUtf8(kExtraInitials) + QString::fromUtf8(kNameReadings);
    for (int i = 0; i + 1 < extra.size(); ++i) {
        const ushort u = extra.at(i).unicode();
        // A hanzi followed by an upper-case letter forms a pair; ++i skips the letter, and the
        // separating space is passed over because it lies outside the CJK range.
        if (u >= kCjkFirst && u <= kCjkLast && extra.at(i + 1).isUpper()) {
            table[u - kCjkFirst] = char(extra.at(i + 1).toLatin1());
            ++i;
        }
    }
    return table;
}

const InitialTable& initialTable()
{
    // Built on the first call; initialization of a local static is thread-safe in C++11.
    static const InitialTable table = buildTable();
    return table;
}

bool isAsciiLetter(QChar ch)
{
    const ushort u = ch.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

bool isAsciiDigit(QChar ch)
{
    return ch.unicode() >= '0' && ch.unicode() <= '9';
}

} // namespace

namespace VPYT {

bool isLetter(const QString& text)
{
    if (text.isEmpty())
        return false;
    // Digits count too, so a text made only of digits is true.
    for (const QChar ch : text) {
        if (!isAsciiLetter(ch) && !isAsciiDigit(ch))
            return false;
    }
    return true;
}

bool firstIsLetter(const QString& text)
{
    return !text.isEmpty() && isAsciiLetter(text.at(0));
}

QChar initialOf(QChar ch)
{
    const ushort u = ch.unicode();
    // Digits come back unchanged, which lets getStrPYIndex keep them.
    if (isAsciiDigit(ch))
        return ch;
    if (isAsciiLetter(ch))
        return ch.toUpper();
    // Anything outside the CJK block, such as punctuation or full-width letters, has no initial.
    if (u < kCjkFirst || u > kCjkLast)
        return QChar();
    const char letter = initialTable()[u - kCjkFirst];
    return letter ? QChar::fromLatin1(letter) : QChar();
}

QString getStrPYIndex(const QString& text)
{
    QString result;
    // At most one initial per character, so the input size bounds the result.
    result.reserve(text.size());
    for (const QChar ch : text) {
        const QChar initial = initialOf(ch);
        if (!initial.isNull())
            result.append(initial);
    }
    return result;
}

} // namespace VPYT
