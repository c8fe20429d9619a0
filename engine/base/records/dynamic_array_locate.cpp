// LOCATE: the place of a text among the elements of one level of a dynamic array.

#include <cctype>

#include "base/records/dynamic_array.h"
#include "base/text/collate.h"

namespace kestrune {
namespace {

enum class Order { none, ascending, descending };

struct Search {
  int start = 0;  // the element the search begins at
  char level = mark::subvalue;
  int f = 0, v = 0;  // the container
};

// The level searched is that of the last positive number, which is also where the search starts.
Search search_of(int f, int v, int s) {
  if (s > 0) return Search{s, mark::subvalue, f > 0 ? f : (v > 0 ? 1 : 0), v};
  if (v > 0) return Search{v, mark::value, f, 0};
  if (f > 0) return Search{f, mark::field, 0, 0};
  return Search{0, mark::subvalue, 0, 0};
}

Order order_of(STR order) {
  if (order.empty()) return Order::none;
  const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(order[0])));
  return first == 'A' ? Order::ascending : first == 'D' ? Order::descending : Order::none;
}

Justify justify_of(STR order, Order kind) {
  const std::size_t at = kind == Order::none ? 0 : 1;
  if (at >= order.size()) return Justify::left;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(order[at])));
  return c == 'R' ? Justify::right : c == 'P' ? Justify::shorter_first : Justify::left;
}

// The end of the element that starts at `from`: the next byte at or above the level's mark.
std::size_t element_end(STR container, std::size_t from, char level) {
  while (from < container.size() && !is_mark_at_least(container[from], level)) ++from;
  return from;
}

}  // namespace

bool locate(STR x, STR array, int f, int v, int s, STR order, int& position, FieldCache* cache) {
  const Search search = search_of(f, v, s);
  const DynPosition where = dyn_locate_mark(array, search.f, search.v, 0, cache);
  if (!where.found) {
    position = 1;
    return false;
  }
  const STR container = array.substr(where.start, where.end - where.start);
  const Order kind = order_of(order);
  const Justify justify = justify_of(order, kind);
  if (container.empty()) {
    position = x.empty() ? 1 : search.start;
    return x.empty();
  }
  std::size_t at = 0;
  int index = 0;
  int offset = search.start;
  if (search.start > 1) {
    for (int skipped = 0; skipped < search.start - 1 && at <= container.size(); ++skipped)
      at = element_end(container, at, search.level) + 1;
    index = search.start - 1;
    offset = 1;
  }
  while (at < container.size()) {
    const std::size_t end = element_end(container, at, search.level);
    ++index;
    const int order_of_x = comp(x, container.substr(at, end - at), justify);
    if (order_of_x == 0) {
      position = index;
      return true;
    }
    if ((kind == Order::ascending && order_of_x < 0) || (kind == Order::descending && order_of_x > 0)) {
      position = index;
      return false;
    }
    if (end == container.size()) break;
    if (end + 1 == container.size()) {
      // An empty last element follows: it is never compared, but an empty x is found there.
      if (x.empty()) {
        position = index + 1;
        return true;
      }
      if (kind != Order::descending) ++index;
      break;
    }
    at = end + 1;
  }
  position = index + offset;
  return false;
}

}  // namespace kestrune
