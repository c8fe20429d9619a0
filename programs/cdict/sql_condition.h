#pragma once
// SQL search-condition text in the words of the expression compiler: texts between single
// quotes (a doubled quote is one) get a delimiter they do not hold, BETWEEN and IN become
// the comparisons they stand for, which keep the three-valued logic of the comparisons, and
// IS [NOT] NULL and [NOT] LIKE become the compiler's SQL%ISNULL and SQL%LIKE.

#include <optional>
#include <string>

namespace kestrune {

/// The expression text of `condition`; nothing, with `problem` set, when it cannot be written.
std::optional<std::string> sql_condition_expression(const std::string& condition, std::string& problem);

}  // namespace kestrune
