// The encoders' limits as a fit of one source to one format: the edges of each row of the
// table, which the engine tests (tests/convert/real_media_test.cpp) meet only once each.

#include "formats/limits.h"

#include <gtest/gtest.h>

#include "formats/catalogue.h"

namespace tf::test {
namespace {

// Sources go through source_shape, so the fit rows below start from the engine's own words, parsed
// as the next test checks: shape(8000, "mono") passes "8000 Hz" and "mono". The rows name a codec
// only for DSD; the others are plain PCM.
SourceShape shape(std::uint32_t rate, const char* channels, const char* codec = "pcm_s16le") {
  return source_shape(codec, std::to_string(rate) + " Hz", channels);
}

// A bare count gives no layout, while a count with named speakers keeps its whole text: "10
// channels" yields 10 and "", "2 channels (FC+LFE)" yields 2 and the text itself. A named layout
// yields its count, so "5.1(side)" is 6. Empty, non-numeric and overflowing words all yield 0, as
// the twenty nines do, which no 64-bit number holds.
TEST(SourceShape, FromTheEnginesWords) {
  struct Case {
    const char* codec;
    const char* rate;
    const char* channels;
    std::uint32_t want_rate, want_channels;
    const char* layout;
    bool dsd;
  } cases[] = {
      {"vorbis", "44100 Hz", "stereo", 44100, 2, "stereo", false},
      {"aac", "48000 Hz", "5.1(side)", 48000, 6, "5.1(side)", false},
      {"pcm_s16le", "44100 Hz", "10 channels", 44100, 10, "", false},
      {"ac3", "48000 Hz", "2 channels (FC+LFE)", 48000, 2, "2 channels (FC+LFE)", false},
      {"dsd_lsbf_planar", "352800 Hz", "mono", 352800, 1, "mono", true},
      {"mp3", "", "", 0, 0, "", false},
      {"mp3", "x Hz", "99999999999999999999 channels", 0, 0, "", false},
  };
  for (const Case& c : cases) {
    const SourceShape s = source_shape(c.codec, c.rate, c.channels);
    EXPECT_EQ(s.rate, c.want_rate) << c.channels;
    EXPECT_EQ(s.channels, c.want_channels) << c.channels;
    EXPECT_EQ(s.layout, c.layout) << c.channels;
    EXPECT_EQ(s.dsd, c.dsd) << c.channels;
  }
}

// The rate is settled first and the bitrate is then limited at the new rate: Vorbis at 6000 Hz
// mono goes to 8000 Hz and so gets 42, the figure of the 8 kHz row. For AAC a frame is 1024
// samples, so 6144 bits at 8000 Hz come to 6144 * 8000 / 1024 = 48000 bits a second, hence 48. DSD
// without a chosen rate takes a quarter of its own: 352800 / 4 = 88200.
TEST(FitAudio, EachEncodersEdges) {
  struct Case {
    const char* what;
    const char* format;
    // The user's choice, which goes before the source's shape when the limits are applied: with
    // one channel chosen, a 5.1 source is judged as mono, and a chosen 96000 Hz is what Vorbis has
    // to lower, not the source's 44100.
    QualityChoice chosen;
    SourceShape source;
    // Holds only what the fit has to change. A member left out keeps its default, which means
    // "leave it alone", so {} expects a conversion with nothing added to it.
    AudioFit want;
  } cases[] = {
      {"a source the encoder takes as it is", "ogg", {.bitrate = 192}, shape(44100, "stereo"), {}},
      {"Vorbis at 8 kHz, mono", "ogg", {.bitrate = 192}, shape(8000, "mono"), {.bitrate = 42}},
      // Between two measured rates the stricter of both holds (9 kHz: 50, 11.025 kHz: 50;
      // 8 kHz: 42).
      {"Vorbis between two points", "ogg", {.bitrate = 192}, shape(8500, "mono"), {.bitrate = 42}},
      {"Vorbis, 5.1 at a low bitrate",
       "ogg",
       {.bitrate = 64},
       shape(48000, "5.1"),
       {.bitrate = 84}},
      {"Vorbis above 50 kHz", "ogg", {.bitrate = 192}, shape(96000, "stereo"), {.rate = 48000}},
      {"Vorbis at 88.2 kHz goes to 44.1",
       "ogg",
       {.bitrate = 128},
       shape(88200, "stereo"),
       {.rate = 44100}},
      {"Vorbis below 8 kHz",
       "ogg",
       {.bitrate = 64},
       shape(6000, "mono"),
       {.rate = 8000, .bitrate = 42}},
      {"MP2 at 8 kHz: the nearest rate, then its bitrate",
       "mp2",
       {.bitrate = 256},
       shape(8000, "mono"),
       {.rate = 16000, .bitrate = 160}},
      {"MP3 at 8 kHz lowered by the table",
       "mp3",
       {.bitrate = 192},
       shape(8000, "mono"),
       {.bitrate = 64}},
      {"AAC: 6144 bits a channel per frame",
       "m4a",
       {.bitrate = 192},
       shape(8000, "mono"),
       {.bitrate = 48}},
      {"Opus refuses 5.1(side)",
       "opus",
       {.bitrate = 128},
       shape(48000, "5.1(side)"),
       {.filter = "aformat=channel_layouts=5.1"}},
      {"Opus refuses 4.0",
       "opus",
       {.bitrate = 128},
       shape(48000, "4.0"),
       {.filter = "aformat=channel_layouts=quad"}},
      {"Opus at 44.1 kHz", "opus", {.bitrate = 128}, shape(44100, "stereo"), {.rate = 48000}},
      {"WMA: two channels at most, 48 kHz",
       "wma",
       {.bitrate = 128},
       shape(96000, "7.1"),
       {.rate = 48000, .channels = 2}},
      {"MP3 mixes 5.1 down by itself", "mp3", {.bitrate = 192}, shape(44100, "5.1"), {}},
      {"no layout, more channels than FLAC takes",
       "flac",
       {},
       shape(44100, "10 channels"),
       {.filter = "pan=stereo|FL<c0+c2+c4+c6+c8|FR<c1+c3+c5+c7+c9"}},
      {"no layout, WAV takes it", "wav", {}, shape(44100, "10 channels"), {}},
      {"no layout, given the usual one",
       "flac",
       {},
       shape(44100, "6 channels"),
       {.filter = "channelmap=map=0|1|2|3|4|5:channel_layout=5.1"}},
      {"no layout, more channels than WMA takes",
       "wma",
       {.bitrate = 128},
       shape(44100, "3 channels"),
       {.filter = "pan=stereo|FL<c0+c2|FR<c1"}},
      {"DSD into FLAC", "flac", {}, shape(352800, "stereo", "dsd_lsbf_planar"), {.rate = 88200}},
      {"DSD at a chosen rate",
       "flac",
       {.sample_rate = 48000},
       shape(352800, "stereo", "dsd_lsbf_planar"),
       {}},
      {"a chosen rate Vorbis cannot hold",
       "ogg",
       {.bitrate = 64, .sample_rate = 96000},
       shape(44100, "stereo"),
       {.rate = 48000}},
      {"a chosen mono mix is the encoder's shape",
       "ogg",
       {.bitrate = 192, .channels = 1},
       shape(22050, "5.1"),
       {.bitrate = 90}},
      {"the original audio", "mka", {.bitrate = 192}, shape(8000, "5.1(side)"), {}},
      {"AMR fixes its own shape", "amr", {}, shape(96000, "7.1"), {}},
      {"a source of unknown shape", "ogg", {.bitrate = 192}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The result of find_format is dereferenced unchecked, so each row's format must be an id in
    // the catalogue.
    const AudioFit fit = fit_audio(*find_format(c.format), c.chosen, c.source);
    EXPECT_EQ(fit.rate, c.want.rate);
    EXPECT_EQ(fit.channels, c.want.channels);
    EXPECT_EQ(fit.bitrate, c.want.bitrate);
    EXPECT_EQ(fit.filter, c.want.filter);
    // Checked besides the four values, so that a fit which changes nothing also says so.
    EXPECT_EQ(fit.any(), c.want.any());
  }
}

}  // namespace
}  // namespace tf::test
