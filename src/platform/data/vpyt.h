#pragma once
#include "data/vdglobal.h"

// Letters and initials of Chinese text (GB2312 level-1 hanzi by pronunciation, others through a
// table of common level-2 characters).
namespace VPYT {

// True when every character is an ASCII letter or digit.
VDATA_EXPORT bool isLetter(const QString& text);
// True when the first character is an ASCII letter.
VDATA_EXPORT bool firstIsLetter(const QString& text);
// Upper-case initial of one character: the letter itself for ASCII letters and digits,
// the pinyin initial for a Chinese character, 0 when none is known.
VDATA_EXPORT QChar initialOf(QChar ch);
// Initials of a text: letters and digits kept (upper-cased), Chinese characters by initial,
// everything else dropped.
VDATA_EXPORT QString getStrPYIndex(const QString& text);

} // namespace VPYT
