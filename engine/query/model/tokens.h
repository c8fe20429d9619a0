#pragma once
// The keyword numbers that the query model stores in its records. They are the account's VOC
// keyword numbers (field 2 of a K record), so they stay as the VOC gives them; the grammar's
// generated tokens carry the same values.

#include <cstdint>

namespace kestrune::query_token {

// Connectives of condition trees.
inline constexpr std::int16_t or_ = 9;
inline constexpr std::int16_t and_ = 10;
inline constexpr std::int16_t not_ = 504;

// Operators and functions of value expressions (`query_column::kind` of an operator node).
inline constexpr std::int32_t plus = 520;
inline constexpr std::int32_t minus = 521;
inline constexpr std::int32_t star = 522;
inline constexpr std::int32_t divide = 523;
inline constexpr std::int32_t uminus = 532;
inline constexpr std::int32_t trim = 551;
inline constexpr std::int32_t substring = 555;
inline constexpr std::int32_t concat = 557;
inline constexpr std::int32_t upper = 560;
inline constexpr std::int32_t lower = 561;
inline constexpr std::int32_t char_length = 562;
inline constexpr std::int32_t cast = 563;

/// True for the string operators TRIM to concatenation, whose results are text.
constexpr bool is_string_operator(std::int32_t token) { return token >= trim && token <= concat; }
/// True for the four arithmetic operators.
constexpr bool is_arithmetic(std::int32_t token) { return token >= plus && token <= divide; }

// Set functions (`query_column::set_function`). COUNT(*) is recorded with the STAR token.
inline constexpr std::int32_t sum = 377;
inline constexpr std::int32_t count = 378;
inline constexpr std::int32_t ave = 507;
inline constexpr std::int32_t min = 518;
inline constexpr std::int32_t max = 519;
inline constexpr std::int32_t count_star = 522;
inline constexpr std::int32_t average = 47;  // the retrieval sentence's AVERAGE, as AVG

// Quantifiers and EXISTS of subquery predicates.
inline constexpr std::int16_t any = 517;
inline constexpr std::int16_t all = 37;
inline constexpr std::int16_t exists = 526;

// SQL operation codes of a statement block.
inline constexpr std::int16_t op_query = 258;
inline constexpr std::int16_t op_insert = 18;
inline constexpr std::int16_t op_update = 34;
inline constexpr std::int16_t op_delete = 66;

// Field qualifiers, in the order `field_ref` and `column_spec` keep them.
inline constexpr int qualifier_count = 5;  // NONULLS, MIN, MAX, ENUM, TRANSPORT

}  // namespace kestrune::query_token
