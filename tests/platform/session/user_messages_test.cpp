#include "platform/session/user_messages.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/session/children.h"
#include "platform/signals/signals.h"

namespace kestrune {
namespace {

class Sessions : public UserRoster {
 public:
  void for_each(const std::function<void(UserEntryView&)>& visit) override {
    for (UserEntryView& entry : entries) visit(entry);
  }
  std::vector<UserEntryView> entries;
};

class Printed : public ChildSurroundings {
 public:
  void print(STR text) override { out += text; }
  std::string out;
};

TEST(UserMessages, NamesMatchByUserDomainOrGroup) {
  const struct {
    const char* name;
    const char* login;
    int group;
    bool matches;
  } cases[] = {{"ann", "ANN", 10, true},        {"ann", "CORP\\ann", 10, true},
               {"corp", "CORP\\ann", 10, true}, {"bob", "CORP\\ann", 10, false},
               {"10", "ann", 10, true},         {"0", "ann", 0, false},
               {"an", "ann", 10, false}};
  for (const auto& c : cases)
    EXPECT_EQ(user_matches(c.name, c.login, c.group), c.matches) << c.name << c.login;
}

class Messaging : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KESTRUNE_PROCESS_GROUP", std::to_string(::getpid()).c_str(), 1);
    ASSERT_TRUE(nt_signal_init("kestrune-msg-test." + std::to_string(::getpid()) + "."));
    set_user_roster(&sessions_);
    set_child_surroundings(&printed_);
  }
  void TearDown() override {
    set_child_surroundings(nullptr);
    set_user_roster(nullptr);
    nt_signal_fin();
  }
  Sessions sessions_;
  Printed printed_;
  std::int32_t own_state_ = 0, phantom_state_ = 0, other_state_ = 2;
};

TEST_F(Messaging, AMessageArrivesAsWrittenEvenWhenTheSessionRejects) {
  ASSERT_TRUE(msg_create_mailslot(getpgrp()));
  own_state_ = 1;
  sessions_.entries = {{::getpid(), getpgrp(), "me", 2, &own_state_}};
  ASSERT_TRUE(msg_change_state(false));
  EXPECT_FALSE(msg_accept_state());
  EXPECT_EQ(msg_send_msg(getpgrp(), "50% done, %s %d", true), 0);
  EXPECT_EQ(printed_.out, "50% done, %s %d");
  EXPECT_EQ(msg_send_msg(::getpid() + 100000, "lost", true), -1);
  msg_close_mailslot();
  printed_.out.clear();
  EXPECT_EQ(msg_send_msg(getpgrp(), "after the end", true), -1) << "a closed session takes no message";
  EXPECT_EQ(printed_.out, "");
}

TEST_F(Messaging, OnlyInteractiveLeadersAreListed) {
  sessions_.entries = {{10, 10, "CORP\\ann", 2, &other_state_},
                       {11, 10, "CORP\\ann", 2, &other_state_},  // not the leader
                       {20, 20, "bob", 1, &phantom_state_},      // a phantom
                       {30, 30, "carol", 4, &own_state_}};
  own_state_ = 1;
  std::vector<bool> matched;
  const std::vector<UserListEntry> all = msg_build_userlist({}, matched, true, false);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].login, "CORP\\ann");
  EXPECT_FALSE(all[0].accepts);
  EXPECT_TRUE(all[1].accepts);
  const std::vector<UserListEntry> some =
      msg_build_userlist({"corp", "bob", "nobody"}, matched, false, false);
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(matched, (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace kestrune
