#include "agent/service/eventlog_writer.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace korvid::agent {
namespace {

using platform::EventType;
using namespace std::chrono_literals;

// An event log whose writes hang until the test lets them go.
class StuckEventLog : public platform::EventLog {
 public:
  void report(EventType, std::string_view text) override {
    {
      std::lock_guard lock(mu_);
      texts_.emplace_back(text);
    }
    gate_.wait();
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }
  std::promise<void> open;
  std::shared_future<void> gate_ = open.get_future().share();

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
};

LogRecord record(Level l, std::string msg) { return {Instant::now(), l, std::move(msg), {}}; }

TEST(EventlogWriter, KeepsWarnAndAboveAsWholeRecords) {
  auto log = std::make_shared<StuckEventLog>();
  log->open.set_value();
  auto writer = std::make_shared<EventlogWriter>(log);
  Logger logger(writer);
  logger.debug("détail");
  logger.info("sonde débrayée");
  logger.warn("envoi lent", {{"err", "délai dépassé"}});
  logger.error("arrêt", {{"err", "x=1"}});
  writer->close(5s);
  auto texts = log->texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find(" level=WARN msg=\"envoi lent\" err=\"délai dépassé\""), std::string::npos)
      << texts[0];
  EXPECT_EQ(texts[0].rfind("time=", 0), 0u);
  EXPECT_NE(texts[1].find(" level=ERROR msg=arrêt err=\"x=1\""), std::string::npos) << texts[1];
}

TEST(EventlogWriter, AHungEventLogNeverHoldsTheLogger) {
  auto log = std::make_shared<StuckEventLog>();
  auto writer = std::make_shared<EventlogWriter>(log, Level::Warn, /*capacity=*/4);
  Logger logger(writer);
  // The first record hangs in the event log; the rest fill the queue, and the
  // records past its capacity are dropped, all without waiting.
  for (int i = 0; i < 10; ++i) logger.warn("échec", {{"n", i}});
  EXPECT_GE(writer->dropped(), 5u);
  writer->close(50ms);  // gives up on the hung write
  logger.warn("après la fermeture");
  log->open.set_value();
  EXPECT_GE(writer->dropped(), 6u);
}

TEST(EventlogWriter, WithoutAnEventLogDropsEverything) {
  auto writer = std::make_shared<EventlogWriter>(nullptr);
  writer->write(record(Level::Error, "perdu"));
  writer->event(EventType::Information, "perdu aussi");
  EXPECT_EQ(writer->dropped(), 2u);
  writer->close(0ms);
}

}  // namespace
}  // namespace korvid::agent
