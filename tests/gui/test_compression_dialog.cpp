// The compression-options dialog: the compressors it offers, what OK gives, the sample line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>

#include "app/gui/compression_dialog.h"
#include "app/settings.h"
#include "convert/codec_catalogue.h"
#include "image/dib.h"
#include "tests/gui/gui_support.h"

namespace {

// Opens the compression dialog on prepared options and compares what chosenOptions() returns with
// what went in and what the controls were set to. The tests drive the widgets directly and never
// run the dialog modally, so they need no event loop. They cover the list of compressors, values
// that must survive untouched, and the sample line for a picture or none. The last test goes
// through EditCompressionOptions with scripted prompts instead, and looks at the settings file it
// leaves.
class CompressionDialogTest : public ::testing::Test {
 protected:
  static inline char arg0_[] = "tests_gui";
  static inline char* argv_[] = {arg0_, nullptr};
  static inline int argc_ = 1;
  QApplication application{argc_, argv_};

  // The code needs four characters, blanks included, as in "DIB ". The item data is compared as a
  // uint holding the packed code, and the result is -1 when no item has it.
  static int index_of(QComboBox* box, const char* code) {
    return box->findData(QVariant::fromValue<uint>(make_fourcc(code[0], code[1], code[2], code[3])));
  }
};

}  // namespace

TEST_F(CompressionDialogTest, OffersTheCompressorsThisBuildCanWriteWithTheirCodes) {
  const CompressOptions options = default_compress_options();
  CompressionDialog dialog(options, CompressionSample{}, nullptr);
  QComboBox* box = dialog.compressorBox();
  int offered = 0;
  for (const CodecChoice& choice : codec_choices()) {
    const int index = box->findData(QVariant::fromValue<uint>(choice.info->fourcc));
    // Checks both directions: a compressor that can encode must be listed, and one that cannot
    // must be missing.
    EXPECT_EQ(index >= 0, choice.can_encode) << choice.info->code;
    if (index >= 0) {
      ++offered;
      EXPECT_TRUE(box->itemText(index).contains(QString::fromUtf8(choice.info->code).trimmed()));
    }
  }
  // Catches what the loop cannot see, such as an item that belongs to no catalogue entry or one
  // listed twice.
  EXPECT_EQ(box->count(), offered);
  EXPECT_GE(index_of(box, "DIB "), 0) << "uncompressed is always there";
}

TEST_F(CompressionDialogTest, OkGivesTheControlsValuesAndTheirFlags) {
  CompressOptions options = default_compress_options();
  options.fccHandler = make_fourcc('M', 'S', 'V', 'C');
  options.dwQuality = 6500;
  options.dwKeyFrameEvery = 7;
  options.dwBytesPerSecond = 1000;  // no multiple of 1024: kept while the box is left alone
  options.dwFlags = 0;
  options.lpFormat = {1, 2, 3};
  options.cbFormat = 3;
  CompressionDialog dialog(options, CompressionSample{}, nullptr);

  // Read before any control is touched. The rate of 1000 must come back exactly, which a whole
  // number of 1024-byte units could not express, and the data rate flag stays off although the
  // rate is not zero.
  CompressOptions unchanged = dialog.chosenOptions();
  EXPECT_EQ(unchanged.fccHandler, options.fccHandler);
  EXPECT_EQ(unchanged.dwBytesPerSecond, 1000u);
  EXPECT_EQ(unchanged.dwFlags, AVICOMPRESSF_VALID);

  const int mjpeg = index_of(dialog.compressorBox(), "MJPG");
  // The checks on untouched options have already run by now, so only the MJPEG part is skipped.
  if (mjpeg < 0) GTEST_SKIP() << "this FFmpeg has no MJPEG encoder";
  dialog.compressorBox()->setCurrentIndex(mjpeg);
  EXPECT_TRUE(dialog.qualityBox()->isEnabled());
  EXPECT_TRUE(dialog.dataRateCheck()->isEnabled());
  EXPECT_FALSE(dialog.dataRateBox()->isEnabled()) << "until its check box is ticked";
  dialog.qualityBox()->setValue(9000);
  // Ticking the box is what enables the rate field, so it comes before the value is set.
  dialog.dataRateCheck()->setChecked(true);
  EXPECT_TRUE(dialog.dataRateBox()->isEnabled());
  dialog.dataRateBox()->setValue(300);
  const CompressOptions chosen = dialog.chosenOptions();
  EXPECT_EQ(chosen.fccHandler, make_fourcc('M', 'J', 'P', 'G'));
  EXPECT_EQ(chosen.dwQuality, 9000u);
  // The field counts in units of 1024 bytes: 300 gives 307200 bytes per second.
  EXPECT_EQ(chosen.dwBytesPerSecond, 300u * 1024u);
  EXPECT_EQ(chosen.dwFlags, AVICOMPRESSF_VALID | AVICOMPRESSF_DATARATE);
  // Neither the key frame interval nor the format bytes were edited here, so both must carry over
  // from the options passed in, even though the compressor changed.
  EXPECT_EQ(chosen.dwKeyFrameEvery, 7u);
  EXPECT_EQ(chosen.fccType, streamtypeVIDEO);
  EXPECT_EQ(chosen.lpFormat, options.lpFormat);
}

TEST_F(CompressionDialogTest, ACodeThisBuildCannotWriteStaysChosen) {
  CompressOptions options = default_compress_options();
  options.fccHandler = make_fourcc('I', 'V', '5', '0');
  CompressionDialog dialog(options, CompressionSample{}, nullptr);
  // Merely opening the dialog and accepting it must not swap the user's compressor for another
  // one.
  EXPECT_EQ(dialog.chosenOptions().fccHandler, options.fccHandler);
  EXPECT_TRUE(dialog.compressorBox()->currentText().contains(QStringLiteral("IV50")));
}

TEST_F(CompressionDialogTest, QualityOfTheCompressorsDefaultReadsBackTheSame) {
  CompressOptions options = default_compress_options();
  // This value does not fit the int of a spin box, so the dialog has to bring back the same 32
  // bits by other means than plainly storing the number.
  options.dwQuality = 0xFFFFFFFFu;
  CompressionDialog dialog(options, CompressionSample{}, nullptr);
  EXPECT_EQ(dialog.chosenOptions().dwQuality, 0xFFFFFFFFu);
}

TEST_F(CompressionDialogTest, SampleLineShowsThePictureOrTheDefault) {
  const CompressOptions options = default_compress_options();
  {
    CompressionDialog dialog(options, compression_sample(nullptr), nullptr);
    // With no picture the sample is 256 by 256 at three bytes a pixel: 256 × 256 × 3 = 196608.
    EXPECT_EQ(dialog.sampleLine()->text(), QStringLiteral("256 × 256、196608 バイト"));
  }
  const auto picture = Dib::create(322, 240, 24);
  ASSERT_NE(picture, nullptr);
  const CompressionSample sample = compression_sample(picture.get());
  // A row of 322 pixels takes 966 bytes, rounded up to 968; 240 such rows make the 232320 shown
  // below.
  EXPECT_EQ(sample.image_size, 968u * 240u) << "rows padded to four bytes";
  CompressionDialog dialog(options, sample, nullptr);
  EXPECT_EQ(dialog.sampleLine()->text(), QStringLiteral("322 × 240、232320 バイト"));
}

TEST_F(CompressionDialogTest, EditSavesAllSixKeysAfterCancel) {
  // Has to exist before the options are edited: it points QUENBEL_INI at a settings file of its
  // own, which the check at the end reads.
  Scratch scratch;
  ScriptedPrompts prompts;
  CompressOptions options = default_compress_options();
  options.fccHandler = make_fourcc('c', 'v', 'i', 'd');
  options.dwQuality = 0x80000000u;  // written as a negative number, read back to the same bits
  // No compression_answer is set, so the scripted prompt returns false, as Cancel would. The call
  // must still return true and write the settings.
  ASSERT_TRUE(EditCompressionOptions(prompts, nullptr, options, nullptr, "pic"));
  EXPECT_EQ(prompts.compression_runs, 1);
  const std::map<std::string, std::string> expected = {
      {"PictureFormat", "pic"}, {"Handler", "cvid"},       {"KeyFrameEvery", "0"},
      {"Quality", "-2147483648"}, {"BytesPerSecond", "0"}, {"Flags", "8"}};
  // Comparing whole maps makes a missing key fail as well as an extra one, while the order of
  // lines in the file does not matter.
  EXPECT_EQ(scratch.settings(), expected);
}
