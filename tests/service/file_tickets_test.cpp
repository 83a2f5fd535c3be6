// File tickets judged by the registry alone, with the time passed in: how long one opens its
// session, that it means the same to a registry made anew over the same key (a restart), and that
// no byte of it can be changed.

#include <gtest/gtest.h>

#include <memory>

#include "registry.hpp"
#include "sqlite_store.hpp"

namespace zelvane::service {
namespace {

constexpr std::int64_t kIssued = 1'700'000'000;
constexpr std::int64_t kMinute = 60;

std::string seed_of(char digit) {
  return std::string(64, digit);
}

struct TicketCase {
  const char* name;
  std::int64_t age_seconds;  // when the ticket is shown, after it was handed out
  char reader_seed;          // the seed of the registry that reads it
  bool opens;
};

// Parameters print as their names, not as bytes.
void PrintTo(const TicketCase& c, std::ostream* out) {
  *out << c.name;
}

class FileTickets : public ::testing::TestWithParam<TicketCase> {
 protected:
  void SetUp() override {
    auto opened = open_sqlite_store(":memory:");
    ASSERT_TRUE(opened.ok()) << opened.error();
    store = std::move(*opened);
  }

  Registry registry_with_seed(char digit) {
    return Registry(*store, std::chrono::seconds(600),
                    FileTicketSeal::from_signing_seed(seed_of(digit)));
  }

  std::unique_ptr<Store> store;
  const SessionKey session = SessionKey::of_secret("a session's secret");
};

TEST_P(FileTickets, OpenTheirSessionForTheirLifetimeWithTheSameKey) {
  const TicketCase& c = GetParam();
  const std::string ticket = registry_with_seed('1').file_ticket(session, kIssued);
  // Made anew, as after a restart: nothing of the first registry's memory is left.
  Registry reader = registry_with_seed(c.reader_seed);
  auto opened = reader.session_of_ticket(ticket, kIssued + c.age_seconds);
  ASSERT_EQ(opened.has_value(), c.opens);
  if (c.opens) {
    EXPECT_EQ(opened->digest(), session.digest());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileTickets,
    ::testing::Values(TicketCase{"fresh", 0, '1', true},
                      TicketCase{"at_the_end_of_its_lifetime", 30 * kMinute - 1, '1', true},
                      TicketCase{"expired", 30 * kMinute, '1', false},
                      TicketCase{"a_day_old", 24 * 60 * kMinute, '1', false},
                      TicketCase{"clock_set_back_a_little", -kMinute, '1', true},
                      TicketCase{"from_the_future", -kMinute - 1, '1', false},
                      TicketCase{"sealed_with_another_key", 0, '2', false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileTickets, AnyCharacterChangedOpensNothing) {
  Registry registry = registry_with_seed('1');
  const std::string ticket = registry.file_ticket(session, kIssued);
  ASSERT_TRUE(registry.session_of_ticket(ticket, kIssued).has_value());
  for (std::size_t i = 0; i < ticket.size(); ++i) {
    SCOPED_TRACE(i);
    std::string altered = ticket;
    altered[i] = altered[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(registry.session_of_ticket(altered, kIssued).has_value());
  }
  EXPECT_FALSE(registry.session_of_ticket(ticket + "A", kIssued).has_value());
  EXPECT_FALSE(registry.session_of_ticket(ticket.substr(1), kIssued).has_value());
  EXPECT_FALSE(registry.session_of_ticket("", kIssued).has_value());
}

TEST_F(FileTickets, TheSameTicketIsHandedOutUntilItIsFiveMinutesOld) {
  Registry registry = registry_with_seed('1');
  const std::string first = registry.file_ticket(session, kIssued);
  EXPECT_EQ(registry.file_ticket(session, kIssued + 5 * kMinute - 1), first);
  const std::string renewed = registry.file_ticket(session, kIssued + 5 * kMinute);
  EXPECT_NE(renewed, first);
  EXPECT_TRUE(registry.session_of_ticket(first, kIssued + 5 * kMinute).has_value())
      << "the earlier ticket stays good for its own lifetime";
  EXPECT_NE(registry.file_ticket(SessionKey::of_secret("another"), kIssued), first);
}

}  // namespace
}  // namespace zelvane::service
