// zeadmin: makes an installation and keeps its configuration.
//
//   zeadmin init DIR                 make a complete installation in DIR, with the account DEMO
//   zeadmin account NAME DIR [--flavour F]
//                                    make the account NAME in DIR and record it in $ZEHOME
//   zeadmin config                   list every option with its value, range and meaning
//   zeadmin config NAME              show one option
//   zeadmin config NAME VALUE        set one option

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "command/account_maker.h"
#include "file/accounts.h"
#include "host/install.h"
#include "platform/config.h"
#include "platform/home.h"

namespace kestrune {
namespace {

std::string range_of(const ConfigOption& option) {
  switch (option.kind) {
    case ConfigKind::flag: return "0 or 1";
    case ConfigKind::text: return fmt::format("text of at most {} characters", option.maximum);
    case ConfigKind::number: break;
  }
  return fmt::format("{} to {}", option.minimum, option.maximum);
}

void show(const ConfigRecord& record, const ConfigOption& option) {
  std::printf("%-14s %-12s %s (%s)\n", std::string(option.name).c_str(), config_value(record, option).c_str(),
              std::string(option.meaning).c_str(), range_of(option).c_str());
}

int configure(const std::string& name, const std::optional<std::string>& value) {
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) {
    std::fprintf(stderr, "zeadmin: no home directory: set ZEHOME to the installation's directory\n");
    return 1;
  }
  const std::string path = std::string(*home) + "/.zeconfig";
  ConfigRecord record;
  if (read_config(record, path) != 0) return 1;
  if (name.empty()) {
    for (const ConfigOption& option : config_options()) show(record, option);
    return 0;
  }
  const ConfigOption* option = find_config_option(name);
  if (!option) {
    std::fprintf(stderr, "zeadmin: %s is not an option of the configuration\n", name.c_str());
    return 1;
  }
  if (!value) {
    show(record, *option);
    return 0;
  }
  switch (set_config_value(record, *option, *value)) {
    case ConfigSet::done: break;
    case ConfigSet::not_a_number:
      std::fprintf(stderr, "zeadmin: %s takes a number, not \"%s\"\n", name.c_str(), value->c_str());
      return 1;
    case ConfigSet::out_of_range:
    case ConfigSet::too_long:
      std::fprintf(stderr, "zeadmin: %s must be %s\n", name.c_str(), range_of(*option).c_str());
      return 1;
  }
  if (const std::optional<std::string> problem = config_problem(record)) {
    std::fprintf(stderr, "zeadmin: %s\n", problem->c_str());
    return 1;
  }
  if (const int error = write_config(record, path)) {
    std::fprintf(stderr, "zeadmin: cannot write %s: %s\n", path.c_str(), std::strerror(error));
    return 1;
  }
  show(record, *option);
  std::printf("The new value holds once every process of the installation has ended.\n");
  return 0;
}

int account(const std::string& name, const std::string& directory, const std::string& flavour_name) {
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) {
    std::fprintf(stderr, "zeadmin: no home directory: set ZEHOME to the installation's directory\n");
    return 1;
  }
  const VocabularyFlavour* flavour = find_vocabulary_flavour(flavour_name);
  if (!flavour) {
    std::fprintf(stderr,
                 "zeadmin: %s is not a flavour: give IDEAL, INFORMATION, PICK, REALITY, IN2 or PIOPEN\n",
                 flavour_name.c_str());
    return 1;
  }
  if (make_account(std::string(*home), name, directory, *flavour) != 0) return 1;
  std::printf("Made the account %s in %s.\n", name.c_str(),
              registered_account(std::string(*home), name)->c_str());
  return 0;
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  CLI::App app{"Makes a Kestrune installation and keeps its configuration."};
  app.require_subcommand(1);

  std::string directory;
  CLI::App* init = app.add_subcommand("init", "Make a complete installation in an empty or new directory");
  init->add_option("DIR", directory, "The installation's directory")->required();

  std::string account_name;
  std::string account_directory;
  std::string flavour = "IDEAL";
  CLI::App* account =
      app.add_subcommand("account", "Make an account and record it in the installation of $ZEHOME");
  account->add_option("NAME", account_name, "The account's name")->required();
  account->add_option("DIR", account_directory, "The account's directory, new or empty")->required();
  account->add_option("--flavour", flavour, "IDEAL (the default), INFORMATION, PICK, REALITY, IN2 or PIOPEN");

  std::string name;
  std::string value;
  CLI::App* config = app.add_subcommand("config", "List, show or set the configuration of $ZEHOME");
  config->add_option("NAME", name, "An option's name");
  CLI::Option* value_option = config->add_option("VALUE", value, "The option's new value");

  CLI11_PARSE(app, argc, argv);
  if (init->parsed()) return kestrune::make_installation(directory, argv[0]);
  if (account->parsed()) return kestrune::account(account_name, account_directory, flavour);
  return kestrune::configure(name, value_option->count() ? std::optional<std::string>(value) : std::nullopt);
}
