/*
 * These tests check how one [Ports] line becomes a PortEntry and back, how a profile's ports are
 * listed, and how numbers are handed to adapter identities. ParsePortsLine reads one key and
 * value, and PortsKey with PortsValue write them out again. PortsFromProfile collects the section
 * from a Profile, while PortIdFor assigns numbers through that same Profile. The process-wide
 * PortMap keeps one entry per number and is cleared after use.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/common/profile.h"
#include "core/transport/port_map.h"
#include "temp_dir.h"

namespace qzisp {
namespace {

// A key is COM followed by plain decimal 1 to 1024, in any case, with no sign or trailing
// characters. A value is a non-empty path, optionally followed by ",adapter" in any case, with
// spaces trimmed.
TEST(PortMap, PortsLines) {
  struct Case {
    const char* key;
    const char* value;
    bool valid;
    std::uint32_t port;
    const char* path;
    bool adapter;
  } cases[] = {
      {"COM3", "/dev/ttyUSB0", true, 3, "/dev/ttyUSB0", false},
      {"com12", " /dev/pts/4 , adapter ", true, 12, "/dev/pts/4", true},
      {"COM1024", "/dev/x,ADAPTER", true, 1024, "/dev/x", true},
      {"COM0", "/dev/x", false, 0, "", false},
      {"COM1025", "/dev/x", false, 0, "", false},
      {"COM", "/dev/x", false, 0, "", false},
      {"COM3x", "/dev/x", false, 0, "", false},
      {"COM+3", "/dev/x", false, 0, "", false},
      {"TTY3", "/dev/x", false, 0, "", false},
      {"COM3", "", false, 0, "", false},
      {"COM3", "/dev/x,plain", false, 0, "", false},
      {"COM3", ",adapter", false, 0, "", false},
  };
  for (const auto& c : cases) {
    auto e = ParsePortsLine(c.key, c.value);
    ASSERT_EQ(e.has_value(), c.valid) << c.key << "=" << c.value;
    if (!e) continue;
    EXPECT_EQ(e->Port, c.port);
    EXPECT_EQ(e->DevicePath, c.path);
    EXPECT_EQ(e->IsAdapter, c.adapter);
    // Writing an entry back and parsing it again gives the same entry.
    EXPECT_EQ(ParsePortsLine(PortsKey(e->Port), PortsValue(*e)), e);
  }
}

struct ProfileFile : ::testing::Test {
  test::TempDir temp{"qzisp-portmap"};
  std::string dir = temp.Path() + ".";  // "dir + "/name"" reads as in any folder
};

TEST_F(ProfileFile, PortsSectionInNumberOrderFirstLineWins) {
  Profile p(dir + "/p.ini");
  ASSERT_TRUE(p.Apply({{"Ports", "COM9", "/dev/b,adapter"},
                       {"Ports", "COM2", "/dev/a"},
                       {"Ports", "junk", "/dev/c"}}));
  // A hand-edited duplicate later in the file.
  {
    // Appending outside Profile adds a second [Ports] section, as a hand edit would.
    FILE* f = fopen((dir + "/p.ini").c_str(), "a");
    fputs("[Ports]\nCOM2=/dev/dup\n", f);
    fclose(f);
  }
  // Entries are sorted by number and the junk key is dropped. The earlier COM2 line wins over the
  // appended one.
  auto ports = PortsFromProfile(p);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], (PortEntry{2, "/dev/a", false}));
  EXPECT_EQ(ports[1], (PortEntry{9, "/dev/b", true}));
}

TEST_F(ProfileFile, PortIdsKeepNumbersAndFillGaps) {
  Profile p(dir + "/p.ini");
  ASSERT_TRUE(p.WriteString("Ports", "COM1", "/dev/ttyS0"));
  // A new identity gets the lowest number not used in [Ports] or by other identities. SN-A gets 2
  // because COM1 is taken, and SN-B gets 4 because 2 is held and 3 is excluded for this call only.
  // "1-1.2=x" then gets the 3 left free, and a blank identity gets 0.
  EXPECT_EQ(PortIdFor(p, "SN-A"), 2u);
  EXPECT_EQ(PortIdFor(p, "SN-B", {3}), 4u);
  EXPECT_EQ(PortIdFor(p, "SN-A"), 2u);  // the same adapter again
  EXPECT_EQ(PortIdFor(p, "1-1.2=x"), 3u);
  EXPECT_EQ(PortIdFor(p, "  "), 0u);
}

TEST(PortMap, SetAndLookup) {
  PortMap& m = PortMap::Instance();
  // Of the two entries for port 5 the first is kept, so two numbers remain.
  m.Set({{5, "/dev/a", true}, {5, "/dev/b", false}, {7, "/dev/c", false}});
  ASSERT_TRUE(m.Lookup(5));
  EXPECT_EQ(m.Lookup(5)->DevicePath, "/dev/a");
  EXPECT_FALSE(m.Lookup(6));
  EXPECT_EQ(m.Entries().size(), 2u);
  m.Set({});
  EXPECT_FALSE(m.Lookup(5));
}

}  // namespace
}  // namespace qzisp
