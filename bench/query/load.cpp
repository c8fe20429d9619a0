// Loads the data of the query benchmark: ORDERS (key, customer, date, amount, status) and
// CUSTOMERS (key, name, city), written through the file layer into files that the account
// already has, and the same rows as tab-separated text for the peer to import. With --index it
// also builds the index on CUSTOMER of ORDERS. With --xml N the first N orders are written
// again, into the file XORDERS of the account and as the XML document OUT_DIR/orders.xml (an
// element for each order, its key an attribute), for the XMLDATA measure.
//
//   kestrune_query_load ACCOUNT_DIR OUT_DIR ORDERS CUSTOMERS [--index] [--xml N]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "file/open/open.h"
#include "file/open/records.h"
#include "host/life/init.h"
#include "record/index/index_build.h"

namespace kestrune::bench {
namespace {

constexpr const char* statuses[] = {"OPEN", "PAID", "SHIPPED", "CANCELLED", "RETURNED"};
constexpr const char* cities[] = {"Leeds", "Turin", "Oslo", "Lyon", "Porto", "Graz", "Cork", "Bern"};
constexpr int first_day = 20455;  // the first day of the orders' dates: 1 January 2024

// A day number as the conversion D4- shows it (MM-DD-YYYY): the peer keeps dates as that text.
std::string shown_date(int day) {
  using namespace std::chrono;
  const year_month_day date{sys_days{December / 31 / 1967} + days{day}};
  char text[16];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
  return text;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "kestrune_query_load: %s\n", what.c_str());
  std::exit(2);
}

class Loader {
 public:
  explicit Loader(const std::string& path) {
    int status = 0;
    if (DBopen(file_, path, status, 0) != 1) fail("cannot open " + path);
  }
  ~Loader() { DBclose(file_); }
  void put(const std::string& key, const std::string& record) {
    int status = 0;
    if (DBwrite(file_, key, record, 0, status) != WriteResult::written) fail("a write failed");
  }
  FDESC& file() { return file_; }

 private:
  FDESC file_;
};

void load_customers(const std::string& account, const std::string& out, int count) {
  Loader file(account + "/CUSTOMERS");
  std::ofstream tsv(out + "/customers.tsv");
  for (int id = 1; id <= count; ++id) {
    const std::string key = std::to_string(id), name = "Customer" + key, city = cities[id % 8];
    file.put(key, name + '\xfe' + city);
    tsv << key << '\t' << name << '\t' << city << '\n';
  }
}

struct Order {
  std::string customer, amount, status;
  int day = 0;
};

// The XML copy of the first orders: a hashed file and a document of the same records.
class XmlCopy {
 public:
  XmlCopy(const std::string& account, const std::string& out, int count)
      : count_(count), file_(count > 0 ? std::make_unique<Loader>(account + "/XORDERS") : nullptr) {
    if (count_ > 0) document_.open(out + "/orders.xml");
    document_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orders>\n";
  }
  ~XmlCopy() {
    if (count_ > 0) document_ << "</orders>\n";
  }
  void put(int id, const std::string& key, const Order& order, const std::string& record) {
    if (id > count_) return;
    file_->put(key, record);
    document_ << "<order no=\"" << key << "\"><customer>" << order.customer << "</customer><date>"
              << order.day << "</date><amount>" << order.amount << "</amount><status>" << order.status
              << "</status></order>\n";
  }

 private:
  int count_;
  std::unique_ptr<Loader> file_;
  std::ofstream document_;
};

void load_orders(const std::string& account, const std::string& out, int count, int customers, bool index,
                 int xml_count) {
  Loader file(account + "/ORDERS");
  std::ofstream tsv(out + "/orders.tsv");
  XmlCopy copy(account, out, xml_count);
  std::mt19937_64 random(11);
  for (int id = 1; id <= count; ++id) {
    const std::string key = std::to_string(id);
    // Every customer has its share of the orders, in an order that is not the keys'.
    Order order;
    order.customer = std::to_string(1 + (static_cast<std::int64_t>(id) * 7919) % customers);
    order.day = first_day + static_cast<int>(random() % 730);
    order.amount = std::to_string(100 + random() % 99'900);
    order.status = statuses[random() % 5];
    const std::string record =
        order.customer + '\xfe' + std::to_string(order.day) + '\xfe' + order.amount + '\xfe' + order.status;
    file.put(key, record);
    copy.put(id, key, order, record);
    tsv << key << '\t' << order.customer << '\t' << shown_date(order.day) << '\t' << order.amount << '\t'
        << order.status << '\n';
  }
  if (index &&
      create_index(file.file(), IndexDefinition{.name = "CUSTOMER", .definition = "1"}) != index_result::done)
    fail("cannot build the index on CUSTOMER");
}

}  // namespace
}  // namespace kestrune::bench

int main(int argc, char** argv) {
  using namespace kestrune;
  if (argc < 5)
    bench::fail("usage: kestrune_query_load ACCOUNT_DIR OUT_DIR ORDERS CUSTOMERS [--index] [--xml N]");
  bool index = false;
  int xml_count = 0;
  for (int at = 5; at < argc; ++at) {
    const std::string word = argv[at];
    if (word == "--index")
      index = true;
    else if (word == "--xml" && at + 1 < argc)
      xml_count = std::atoi(argv[++at]);
    else
      bench::fail("unknown option " + word);
  }
  init(static_cast<int>(InitMode::exit));
  bench::load_customers(argv[1], argv[2], std::atoi(argv[4]));
  bench::load_orders(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]), index, xml_count);
  fin(0);
  return 0;
}
