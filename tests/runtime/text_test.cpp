// The text value's limits: 32,767 bytes (5) and the text space (14), and the
// space each value holds and gives back.

#include "runtime/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "runtime/run_end.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::runtime {
namespace {

using platform::SimulatedDos;

constexpr std::size_t kMax = Text::kMaxLength;

// Each case runs on a machine of its own. Status 0 means that the body reached its end; otherwise
// the status is the number of the limit it hit.
TEST(TextTest, LimitsEndTheRunWithTheirNumber) {
  struct Case {
    const char* name;
    std::size_t space;
    std::function<void()> body;
    int exit_code;
  };
  // Where length is the limit under test, the space is large enough not to interfere. The third
  // case breaks both limits and must end with 5, so length is checked before space.
  const Case kCases[] = {
      {"longest text", 40000, [] { Text(std::string(kMax, 'a')); }, 0},
      {"one byte too long", 40000, [] { Text(std::string(kMax + 1, 'a')); }, 5},
      {"too long beats no space", 100, [] { Text(std::string(kMax + 1, 'a')); }, 5},
      {"space exactly used", 100, [] { Text(std::string(100, 'a')); }, 0},
      {"space exceeded", 100, [] { Text(std::string(101, 'a')); }, 14},
      {"joining past the longest", 70000,
       [] {
         // The result would be 32,757 + 11 = 32,768 bytes, one too many. Operands and result
         // together would take 65,536, which fits in 70,000, so space is not what fails.
         const Text a(std::string(kMax - 10, 'a'));
         const Text b(std::string(11, 'b'));
         static_cast<void>(a + b);
       },
       5},
      {"joining to the longest", 70000,
       [] {
         const Text a(std::string(kMax - 10, 'a'));
         const Text b(std::string(10, 'b'));
         EXPECT_EQ((a + b).size(), kMax);
       },
       0},
      {"joining needs space for the result too", 100,
       [] {
         // The operands stay alive while the result is made: 60 bytes in use plus 60 for the
         // result exceed 100.
         const Text a(std::string(40, 'a'));
         const Text b(std::string(20, 'b'));
         static_cast<void>(a + b);
       },
       14},
      {"appending to the longest", 40000,
       [] {
         // 7,233 bytes are still free here, so only the length can stop the append.
         Text a(std::string(kMax, 'a'));
         a.Append('b');
       },
       5},
      {"appending without space", 10,
       [] {
         Text a(std::string(10, 'a'));
         a.Append('b');
       },
       14},
      {"copying without space", 100,
       [] {
         const Text a(std::string(60, 'a'));
         // The copy itself is what runs out of space.
         const Text b(a);  // NOLINT(performance-unnecessary-copy-initialization)
       },
       14},
      {"assigning reuses the replaced value's space", 100,
       [] {
         // Both values fill the space completely. Making the copy before giving up the old 50
         // bytes would need 150 and end with 14.
         Text a(std::string(50, 'a'));
         const Text b(std::string(50, 'b'));
         a = b;
         EXPECT_EQ(a, b);
       },
       0},
      {"a released value's space is free again", 100,
       [] {
         { const Text a(std::string(80, 'a')); }
         // The two values need 160 bytes together; this one fits only because the block above has
         // ended.
         const Text b(std::string(80, 'b'));
       },
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SimulatedDos dos;
    // No keys are supplied, so the failing cases must not reach the key prompt.
    dos.SetConsole(false, false);
    dos.SetTextSpaceSize(c.space);
    EXPECT_EQ(testing::RunProgram(dos, c.body).exit_code, c.exit_code);
  }
}

// The 60 bytes are counted once throughout, whichever object holds them. With d the total is
// exactly 100.
TEST(TextTest, MovedFromValuesHoldNoSpace) {
  SimulatedDos dos;
  dos.SetTextSpaceSize(100);
  testing::RunProgram(dos, [] {
    Text a(std::string(60, 'a'));
    Text b(std::move(a));
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): what is left is the point
    EXPECT_EQ(text_space::InUse(), 60U);
    Text c;
    c = std::move(b);
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(text_space::InUse(), 60U);
    const Text d(std::string(40, 'd'));  // fits only if the moves took nothing more
  });
  // Running out of space would end the run inside the body without failing an EXPECT there, so the
  // status has to be checked here.
  EXPECT_EQ(dos.Ended()->exit_code, 0);
}

TEST(TextTest, StartUpResetsTheSpaceToThePlatformsSize) {
  SimulatedDos dos;
  dos.SetTextSpaceSize(1234);
  testing::RunProgram(dos, [] {
    EXPECT_EQ(text_space::Capacity(), 1234U);
    EXPECT_EQ(text_space::InUse(), 0U);
  });
}

// From counts from 0, so From(4) skips "NUM=". A start at or past the end gives an empty text, and
// Last with too large a count gives the whole text.
TEST(TextTest, PartsAndComparison) {
  SimulatedDos dos;
  testing::RunProgram(dos, [] {
    const Text text("NUM=004");
    EXPECT_EQ(text.From(4), Text("004"));
    EXPECT_EQ(text.From(7), Text());
    EXPECT_EQ(text.From(99), Text());
    EXPECT_EQ(text.Last(3), Text("004"));
    EXPECT_EQ(text.Last(99), text);
    EXPECT_TRUE(text.StartsWith("NUM="));
    EXPECT_FALSE(text.StartsWith("num="));      // no case is folded
    EXPECT_FALSE(Text("abc") == Text("abc "));  // nothing is trimmed
  });
}

}  // namespace
}  // namespace tambriol::runtime
