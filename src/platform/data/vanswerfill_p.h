#pragma once
// How an answer's result sets become datasets. The connection fills every answer this way; the
// fuzz harness for hostile answers runs the same code.
#include "data/vdataset.h"
#include "wire/wiremessage.h"

namespace vd {
namespace detail {

// The value in the declared type, or the value as it came when it does not take that type
// exactly ("12abc" or 1.5 for an integer, a list for a text): a reader that checks the type
// sees what the server sent instead of a silent 0.
QVariant convertAnswerValue(const QVariant& value, int dataType);

// Moves one result set into a dataset. Fields the dataset declared keep their description
// (caption, type, width ...) and the values are converted to the declared type; declared fields
// the answer lacks stay, empty, after the answer's own. The table's rows are moved out.
void fillTable(VDataset& ds, WireTable& table);

} // namespace detail
} // namespace vd
