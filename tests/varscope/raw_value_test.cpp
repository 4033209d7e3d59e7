// The raw value texts of the value cells' tooltips: integers at their
// variable's width, reals to the bit, texts as their stored bytes, read
// through a store; and the tooltip itself in the window.
#include "raw_value.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QHelpEvent>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolTip>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "myframe.hpp"
#include "orvlib/core/codec.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "stand_in.hpp"
#include "support/item_buffer.hpp"

namespace varscope {
namespace {

// One variable: its type code, the value written into it by the store's
// rules, and the raw text expected of what it then holds.
struct Case {
  char type;
  orv::ShValue written;
  std::string raw;
};

std::string variable_name(std::size_t i) {
  std::string name = "V";
  name += std::to_string(i);
  return name;
}

// Writes every case into a record of its own and reads the raw texts back
// through a store, by position.
void expect_raw_texts(const std::vector<Case>& cases) {
  orv::test::ItemBuffer buffer;
  for (std::size_t i = 0; i < cases.size(); ++i)
    buffer.add(variable_name(i), cases[i].type, cases[i].written);
  orv::OrvLibSh store(buffer.table());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ", type " << cases[i].type);
    EXPECT_EQ(raw_value_text(store, store.index_of(variable_name(i))), cases[i].raw);
  }
}

orv::ShValue real_of_bits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

TEST(RawValueText, BytesInTwosComplement) {
  expect_raw_texts({
      {'B', std::int64_t{0}, "type B, 8 bits\nhex 0x00\nbinary 0000 0000"},
      {'B', std::int64_t{255}, "type B, 8 bits\nhex 0xFF\nbinary 1111 1111"},
      {'B', std::int64_t{-1}, "type B, 8 bits\nhex 0xFF\nbinary 1111 1111"},
      {'B', std::int64_t{256 + 0x5A}, "type B, 8 bits\nhex 0x5A\nbinary 0101 1010"},
      {'O', std::int64_t{1}, "type O, 8 bits\nhex 0x01\nbinary 0000 0001"},
      {'O', std::int64_t{-128}, "type O, 8 bits\nhex 0x80\nbinary 1000 0000"},
      {'H', std::int64_t{0x85}, "type H, 8 bits\nhex 0x85\nbinary 1000 0101"},
      {'H', std::int64_t{-2}, "type H, 8 bits\nhex 0xFE\nbinary 1111 1110"},
  });
}

TEST(RawValueText, SixteenBitIntegers) {
  expect_raw_texts({
      {'M', std::int64_t{-123}, "type M, 16 bits\nhex 0xFF85\nbinary 1111 1111 1000 0101"},
      {'M', std::int64_t{-1}, "type M, 16 bits\nhex 0xFFFF\nbinary 1111 1111 1111 1111"},
      {'M', std::int64_t{-32768}, "type M, 16 bits\nhex 0x8000\nbinary 1000 0000 0000 0000"},
      {'M', std::int64_t{32767}, "type M, 16 bits\nhex 0x7FFF\nbinary 0111 1111 1111 1111"},
      {'M', std::int64_t{0}, "type M, 16 bits\nhex 0x0000\nbinary 0000 0000 0000 0000"},
      // 40000 does not fit: the variable holds -25536, whose bits these are.
      {'M', std::int64_t{40000}, "type M, 16 bits\nhex 0x9C40\nbinary 1001 1100 0100 0000"},
      {'W', std::int64_t{0x1234}, "type W, 16 bits\nhex 0x1234\nbinary 0001 0010 0011 0100"},
      {'W', std::int64_t{65535}, "type W, 16 bits\nhex 0xFFFF\nbinary 1111 1111 1111 1111"},
      {'W', std::int64_t{-1}, "type W, 16 bits\nhex 0xFFFF\nbinary 1111 1111 1111 1111"},
      {'W', std::int64_t{-32768}, "type W, 16 bits\nhex 0x8000\nbinary 1000 0000 0000 0000"},
      {'W', std::int64_t{0}, "type W, 16 bits\nhex 0x0000\nbinary 0000 0000 0000 0000"},
  });
}

TEST(RawValueText, LongsAtThePlatformsWidth) {
  // A C long: 64 bits on Linux, 32 on Windows; the binary form has 32 bits a line.
  if constexpr (sizeof(long) == 8) {
    expect_raw_texts({
        {'L', std::int64_t{-123},
         "type L, 64 bits\nhex 0xFFFFFFFFFFFFFF85\n"
         "binary 1111 1111 1111 1111 1111 1111 1111 1111\n"
         "       1111 1111 1111 1111 1111 1111 1000 0101"},
        {'L', std::numeric_limits<std::int64_t>::min(),
         "type L, 64 bits\nhex 0x8000000000000000\n"
         "binary 1000 0000 0000 0000 0000 0000 0000 0000\n"
         "       0000 0000 0000 0000 0000 0000 0000 0000"},
        {'L', std::numeric_limits<std::int64_t>::max(),
         "type L, 64 bits\nhex 0x7FFFFFFFFFFFFFFF\n"
         "binary 0111 1111 1111 1111 1111 1111 1111 1111\n"
         "       1111 1111 1111 1111 1111 1111 1111 1111"},
        {'L', std::int64_t{0x0123456789ABCDEF},
         "type L, 64 bits\nhex 0x0123456789ABCDEF\n"
         "binary 0000 0001 0010 0011 0100 0101 0110 0111\n"
         "       1000 1001 1010 1011 1100 1101 1110 1111"},
        {'L', std::int64_t{1},
         "type L, 64 bits\nhex 0x0000000000000001\n"
         "binary 0000 0000 0000 0000 0000 0000 0000 0000\n"
         "       0000 0000 0000 0000 0000 0000 0000 0001"},
    });
  } else {
    expect_raw_texts({
        {'L', std::int64_t{-123},
         "type L, 32 bits\nhex 0xFFFFFF85\n"
         "binary 1111 1111 1111 1111 1111 1111 1000 0101"},
        {'L', std::int64_t{std::numeric_limits<std::int32_t>::min()},
         "type L, 32 bits\nhex 0x80000000\n"
         "binary 1000 0000 0000 0000 0000 0000 0000 0000"},
        {'L', std::int64_t{std::numeric_limits<std::int32_t>::max()},
         "type L, 32 bits\nhex 0x7FFFFFFF\n"
         "binary 0111 1111 1111 1111 1111 1111 1111 1111"},
    });
  }
}

TEST(RawValueText, RealsToTheBit) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto real = [](const char* digits, const char* bits) {
    return std::string("type D, 64 bits\n") + digits + "\nbits 0x" + bits;
  };
  expect_raw_texts({
      {'D', -0.1, real("-0.10000000000000001", "BFB999999999999A")},
      {'D', 0.1, real("0.10000000000000001", "3FB999999999999A")},
      {'D', 0.1 + 0.2, real("0.30000000000000004", "3FD3333333333334")},
      {'D', 1.0, real("1", "3FF0000000000000")},
      {'D', -2.5, real("-2.5", "C004000000000000")},
      {'D', 0.0, real("0", "0000000000000000")},
      {'D', -0.0, real("-0", "8000000000000000")},
      {'D', inf, real("inf", "7FF0000000000000")},
      {'D', -inf, real("-inf", "FFF0000000000000")},
      {'D', nan, real("nan", "7FF8000000000000")},
      {'D', -nan, real("-nan", "FFF8000000000000")},
      // A NaN's payload is stored, and shown.
      {'D', real_of_bits(0x7FF8000000000123), real("nan", "7FF8000000000123")},
      {'D', std::numeric_limits<double>::denorm_min(),
       real("4.9406564584124654e-324", "0000000000000001")},
      {'D', -std::numeric_limits<double>::denorm_min(),
       real("-4.9406564584124654e-324", "8000000000000001")},
      {'D', real_of_bits(0x000FFFFFFFFFFFFF), real("2.2250738585072009e-308", "000FFFFFFFFFFFFF")},
      {'D', std::numeric_limits<double>::min(),
       real("2.2250738585072014e-308", "0010000000000000")},
      {'D', std::numeric_limits<double>::max(),
       real("1.7976931348623157e+308", "7FEFFFFFFFFFFFFF")},
      {'D', std::numeric_limits<double>::lowest(),
       real("-1.7976931348623157e+308", "FFEFFFFFFFFFFFFF")},
      {'D', 1e16, real("10000000000000000", "4341C37937E08000")},
      {'D', 1e17, real("1e+17", "4376345785D8A000")},
      // An integer written into a real is stored as a real.
      {'D', std::int64_t{3}, real("3", "4008000000000000")},
  });
}

TEST(RawValueText, TextsAsTheirStoredBytes) {
  const auto text = [](const char* length, const char* lines) {
    return std::string("type $, 64 bytes, text of ") + length + "\n" + lines;
  };
  // The text a 64-byte text area holds with no zero byte: four lines of 16.
  const std::string sixteen = "0123456789ABCDEF";
  std::string full;
  std::string full_lines;
  for (int line = 0; line < 4; ++line) {
    full += sixteen;
    full_lines += std::string(line ? "\n" : "") + "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46";
  }
  expect_raw_texts({
      {'$', std::string(), text("0 bytes", "(empty)")},
      {'$', std::string("A"), text("1 byte", "41")},
      {'$', std::string("Prom\x81"),
       text("5 bytes", "50 72 6F 6D [81]\n[81]: undefined in Windows-1250")},
      // Czech letters are defined; their bytes are shown as stored.
      {'$',
       orv::cp1250_encode("P\xc5\x99\xc3\xadli\xc5\xa1 \xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd "
                          "k\xc5\xaf\xc5\x88"),  // Příliš žluťoučký kůň
       text("20 bytes",
            "50 F8 ED 6C 69 9A 20 9E 6C 75 9D 6F 75 E8 6B FD\n"
            "20 6B F9 F2")},
      // Every undefined byte marked, each named once; their neighbours are defined.
      {'$', std::string("\x80\x81\x82\x83\x84\x87\x88\x89\x8F\x90\x91\x97\x98\x99\x81"),
       text("15 bytes",
            "80 [81] 82 [83] 84 87 [88] 89 8F [90] 91 97 [98] 99 [81]\n"
            "[81], [83], [88], [90], [98]: undefined in Windows-1250")},
      {'$', std::string("\x98ok\x90"),
       text("4 bytes", "[98] 6F 6B [90]\n[98], [90]: undefined in Windows-1250")},
      {'$', full, text("64 bytes", full_lines.c_str())},
      {'$', std::string("\x01\x7F\xFF"), text("3 bytes", "01 7F FF")},
  });
}

TEST(RawValueText, TextEndsAtItsZeroByte) {
  // A shorter text leaves the bytes of a longer one behind its zero byte;
  // they are no part of the value.
  orv::test::ItemBuffer buffer;
  buffer.add("LABEL", '$', std::string("Kamenivo 0/16"));
  orv::OrvLibSh store(buffer.table());
  store.write("LABEL", std::string("ab"));
  EXPECT_EQ(raw_value_text(store, 0), "type $, 64 bytes, text of 2 bytes\n61 62");
}

TEST(RawValueText, ReadsThroughTheStoreByPosition) {
  orv::test::ItemBuffer buffer;
  buffer.add("A", 'M', std::int64_t{1}).add("B", 'W', std::int64_t{2});
  orv::OrvLibSh store(buffer.table());
  EXPECT_EQ(raw_value_text(store, 1), "type W, 16 bits\nhex 0x0002\nbinary 0000 0000 0000 0010");
  // Read now, not remembered.
  store.write("B", std::int64_t{-1});
  EXPECT_EQ(raw_value_text(store, 1), "type W, 16 bits\nhex 0xFFFF\nbinary 1111 1111 1111 1111");
  EXPECT_THROW(raw_value_text(store, 2), orv::OrvKeyError);
}

TEST(RawValueText, ValuesThatNoVariableHolds) {
  struct Odd {
    char type;
    orv::ShValue value;
    const char* raw;
  };
  const Odd cases[] = {
      {'X', std::int64_t{1}, "type X, unknown type code"},
      {'\x07', std::int64_t{1}, "type 0x07, unknown type code"},
      {'\0', 1.0, "type 0x00, unknown type code"},
      {'M', 2.5, "type M, 16 bits\n(a value of another kind)"},
      {'D', std::string("x"), "type D, 64 bits\n(a value of another kind)"},
      {'$', std::int64_t{1}, "type $, 64 bytes\n(a value of another kind)"},
      // Wider than the variable: its low-order bits.
      {'B', std::int64_t{0x1FF}, "type B, 8 bits\nhex 0xFF\nbinary 1111 1111"},
  };
  for (const Odd& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(raw_value_text(c.type, c.value), c.raw);
  }
}

// The tooltip in the window, over the stand-in control system.
class RawValueTooltipTest : public ::testing::Test {
 protected:
  void open(std::string_view image) {
    frame_.reset();
    plant_ = std::make_unique<test::StandIn>(image);
    frame_ = std::make_unique<MyFrame>(plant_->state());
  }
  void TearDown() override {
    QToolTip::hideText();
    frame_.reset();
    plant_.reset();
  }

  QTableWidget* table() const { return frame_->table(); }
  orv::OrvLibSh& mem() { return plant_->mem(); }

  int row_of(const std::string& name) const {
    for (int row = 0; row < table()->rowCount(); ++row)
      if (table()->item(row, 0)->text().toStdString() == name) return row;
    ADD_FAILURE() << name << " is not listed";
    return 0;
  }
  // Rests the mouse over a cell, as far as the view can tell; whether a
  // tooltip took the event.
  bool ask_tooltip(int row, int column) {
    const QPoint at = table()->visualItemRect(table()->item(row, column)).center();
    QHelpEvent event(QEvent::ToolTip, at, table()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table()->viewport(), &event);
    return event.isAccepted();
  }
  // The text of the tooltip shown, without its markup.
  static std::string tooltip_text() {
    QTextDocument document;
    document.setHtml(QToolTip::text());
    return document.toPlainText().toStdString();
  }

  std::unique_ptr<test::StandIn> plant_;
  std::unique_ptr<MyFrame> frame_;
};

TEST_F(RawValueTooltipTest, ValueCellShowsTheRawValueReadWhenAsked) {
  open("LABEL $ Prom\nLEVEL D -0.1\nWIDE M -123\n");
  mem().write("LABEL", std::string("Prom\x81"));
  struct Shown {
    const char* name;
    const char* raw;
  };
  const Shown cases[] = {
      {"LABEL",
       "type $, 64 bytes, text of 5 bytes\n50 72 6F 6D [81]\n"
       "[81]: undefined in Windows-1250"},
      {"LEVEL", "type D, 64 bits\n-0.10000000000000001\nbits 0xBFB999999999999A"},
      {"WIDE", "type M, 16 bits\nhex 0xFF85\nbinary 1111 1111 1000 0101"},
  };
  for (const Shown& c : cases) {
    SCOPED_TRACE(c.name);
    const int row = row_of(c.name);
    EXPECT_TRUE(ask_tooltip(row, 1));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(tooltip_text(), c.raw);
    // The cells carry no tooltip of their own: the refresh never makes one.
    EXPECT_TRUE(table()->item(row, 1)->toolTip().isEmpty());
  }
  // The cell still shows what the last refresh read; the tooltip reads now.
  EXPECT_EQ(table()->item(row_of("LABEL"), 1)->text().toStdString(), "Prom");
  mem().write("WIDE", std::int64_t{-32768});
  EXPECT_TRUE(ask_tooltip(row_of("WIDE"), 1));
  EXPECT_EQ(tooltip_text(), "type M, 16 bits\nhex 0x8000\nbinary 1000 0000 0000 0000");
  EXPECT_EQ(table()->item(row_of("WIDE"), 1)->text().toStdString(), "-123");

  // Other cells have no tooltip.
  EXPECT_FALSE(ask_tooltip(row_of("WIDE"), 0));
  EXPECT_FALSE(ask_tooltip(row_of("WIDE"), 3));
}

}  // namespace
}  // namespace varscope
