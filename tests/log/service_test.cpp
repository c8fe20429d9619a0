// The service start lays the system segment out again only when nobody else is attached, starts
// what the configuration asks for, and reports its failures to the event log.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/service/install.h"
#include "host/service/service.h"
#include "log/control.h"
#include "log/replication.h"
#include "nls/session/session.h"
#include "os/shared/shared.h"
#include "platform/fixture.h"
#include "platform/segments/segment.h"
#include "platform/utility.h"
#include "support/process_state.h"

namespace kestrune::testing {
namespace {

class Service : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    set_event_log(home_ + "/ze_event.log");
  }
  void TearDown() override {
    set_event_log("");
    Installation::TearDown();
  }
  /// The event log's lines, joined.
  std::string events() const {
    std::ifstream in(home_ + "/ze_event.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  /// The processes other than this one attached to the system segment.
  static int others_in_segment() {
    const int id = sm_get_shm(segment_key::system, 0, 0, 0);
    SegmentInfo info;
    const int rc = sm_shm_getinfo(id, info);
    (void)sm_remove_shm(id);
    return rc == 0 ? info.other_attachers - 1 : -1;
  }
  static bool wait_for(const std::function<bool()>& done) { return await(done, std::chrono::seconds(5)); }
};

TEST_F(Service, LaysTheSegmentOutAgainOnlyWhenAlone) {
  ASSERT_TRUE(start_process());
  log_control()->chkpt_mark.store(77);
  Signal attached, done;
  const pid_t other = run_child([&] {
    leave_installation();
    if (!start_process()) return 90;
    attached.notify();
    done.wait();
    leave_installation();
    return 0;
  });
  attached.wait();
  ASSERT_EQ(ze_service_init(::getpid(), 0), 1);
  EXPECT_EQ(log_control()->chkpt_mark.load(), 77) << "another process is attached: nothing is cleared";
  EXPECT_EQ(DBshmseg->service_pid.load(), ::getpid());
  done.notify();
  EXPECT_EQ(wait_child(other), 0);
  // The catalog loader that the start left running is attached too; it ends with the service.
  EXPECT_EQ(ze_service_fin(), -1);
  ASSERT_TRUE(wait_for([] { return others_in_segment() == 0; }));

  ASSERT_EQ(ze_service_init(::getpid(), 0), 1);
  EXPECT_EQ(log_control()->chkpt_mark.load(), 0) << "alone: the segment is laid out afresh";
  EXPECT_EQ(log_control()->state.load(), log_state::off) << "logging is off in this installation";
  EXPECT_EQ(DBshmseg->service_pid.load(), ::getpid());
  EXPECT_EQ(ze_service_fin(), -1);
  EXPECT_EQ(DBshmseg->service_pid.load(), 0);
}

TEST_F(Service, RequestsForMissingSegmentsOrUnknownOnesAreReportedAsEvents) {
  ASSERT_TRUE(start_process());
  EXPECT_EQ(ze_service_request(5), 0);
  EXPECT_EQ(ze_service_request(1), 0) << "nobody made the catalog";
  EXPECT_EQ(ze_service_request(3), 0) << "nobody made the NLS segment";
  EXPECT_EQ(ze_service_request(2), 1);
  const std::string log = events();
  EXPECT_NE(log.find("zesetup error: The service has no request 5."), std::string::npos) << log;
  EXPECT_NE(log.find("zesetup error: The service found no shared segment with key 0xACEDA100."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("key 0xACEEA100"), std::string::npos) << log;
}

TEST_F(Service, WithoutTheSystemSegmentTheServiceDoesNotStart) {
  ::unsetenv("ZEHOME");
  reset_zehome();
  EXPECT_EQ(ze_service_init(::getpid(), 0), 0);
  EXPECT_NE(events().find("zesetup error: The service cannot start"), std::string::npos) << events();
}

TEST_F(Service, TheCatalogLoaderMakesTheCatalogThatTheServiceHoldsUntilItsEnd) {
  ConfigRecord config = default_config();
  config.nls_on = 0;
  ASSERT_EQ(write_config(config, home_ + "/.zeconfig"), 0);
  ASSERT_TRUE(start_process());
  ASSERT_EQ(ze_service_init(::getpid(), 0), 1);
  ASSERT_TRUE(wait_for([] { return DBshmseg->catalog_present.load() == 1; })) << events();
  EXPECT_EQ(ze_service_request(1), 1);
  EXPECT_EQ(ze_service_request(1), 1) << "a second hold gives up the first";
  EXPECT_EQ(ze_service_fin(), -1) << "no NLS segment was held";
  EXPECT_EQ(DBshmseg->catalog_present.load(), 0);
  EXPECT_EQ(events().find("error"), std::string::npos) << events();
}

TEST_F(Service, WithReplicationOnItsMissingDaemonsAreReportedAndTheirSlotsAskedToStop) {
  ConfigRecord config = default_config();
  config.replication = 1;
  config.nls_on = 0;
  ASSERT_EQ(write_config(config, home_ + "/.zeconfig"), 0);
  ASSERT_TRUE(start_process());
  ASSERT_EQ(ze_service_init(::getpid(), 0), 1);
  const std::string log = events();
  std::size_t failures = 0;
  const std::string failure = "zesetup error: Unable to create daemon process.";
  for (std::size_t at = log.find(failure); at != std::string::npos; at = log.find(failure, at + 1))
    ++failures;
  EXPECT_EQ(failures, 2u) << "the two replication daemons are not part of this system: " << log;
  ZDRRING* ring = zdr_ring();
  ASSERT_NE(ring, nullptr);
  ring->reader_pid.store(::getpid());
  EXPECT_EQ(ze_service_fin(), -1);
  EXPECT_EQ(ring->slot1[0].load(), 1) << "the running reader is told to stop";
  EXPECT_EQ(ring->slot2[0].load(), 0) << "slot 2 has no reader";
}

TEST_F(Service, WithNlsOnTheServiceMakesTheNlsSegment) {
  // A whole installation, with its maps.
  std::filesystem::remove_all(home_);
  ASSERT_EQ(make_installation(home_, "test"), 0);
  use_home(home_);
  ASSERT_TRUE(start_process());
  // Making the installation ran engine processes, which made the segment: start without it.
  nls_segment_remove(home_);
  ASSERT_FALSE(std::filesystem::exists(nls_segment_path(home_)));
  ASSERT_EQ(ze_service_init(::getpid(), 0), 1);
  EXPECT_TRUE(std::filesystem::exists(nls_segment_path(home_)));
  EXPECT_EQ(ze_service_fin(), -1) << "no keyed NLS segment was taken";
  nls_session_fin();
}

}  // namespace
}  // namespace kestrune::testing
