// The picture type that crosses the seam: views share bytes, copies of their own do not, borrowed
// bytes live as long as the picture that holds them.

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "platform/image.h"

namespace pw {
namespace {

TEST(Image, ViewsShareTheBytesAndCloneMakesItsOwn) {
  Image picture(4, 6, 3, 0);  // 4 rows of 6 RGB pixels
  ASSERT_EQ(picture.step, 18u);
  ASSERT_TRUE(picture.isContinuous());
  picture.ptr(2)[3 * 4 + 1] = 77;  // row 2, column 4, green

  const Image part = picture({3, 1, 2, 3});  // columns 3-4 of rows 1-3
  EXPECT_EQ(part.cols, 2);
  EXPECT_EQ(part.rows, 3);
  EXPECT_EQ(part.step, picture.step);
  EXPECT_FALSE(part.isContinuous());
  EXPECT_EQ(part.ptr(1)[3 * 1 + 1], 77);
  EXPECT_EQ(picture.rowRange(2, 3).ptr(0), picture.ptr(2));
  EXPECT_EQ(picture.colRange(4, 6).ptr(0), picture.ptr(0) + 12);

  Image copy = part.clone();
  EXPECT_TRUE(copy.isContinuous());
  EXPECT_EQ(copy.ptr(1)[3 * 1 + 1], 77);
  copy.ptr(1)[3 * 1 + 1] = 5;
  EXPECT_EQ(picture.ptr(2)[3 * 4 + 1], 77);  // the original is untouched
}

TEST(Image, OwnedAndBorrowedBytesLiveAsLongAsAPictureHoldsThem) {
  Image view;
  {
    Image picture(2, 2, 1, 9);
    view = picture({1, 1, 1, 1});
  }
  EXPECT_EQ(view.ptr(0)[0], 9);  // the view keeps its picture's bytes

  auto bytes = std::make_shared<std::array<uint8_t, 8>>();
  (*bytes)[5] = 42;
  std::weak_ptr<std::array<uint8_t, 8>> watch = bytes;
  Image borrowed(2, 2, 2, bytes->data(), 4, bytes);
  bytes.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(borrowed.ptr(1)[1], 42);
  borrowed = Image();
  EXPECT_TRUE(watch.expired());

  EXPECT_TRUE(Image().empty());
  EXPECT_TRUE(Image(0, 5, 3).empty());
}

}  // namespace
}  // namespace pw
