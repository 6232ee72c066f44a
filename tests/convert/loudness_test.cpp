// Even loudness: the measured summary, the gain plan and its filter chains, and whole
// conversions through the real engine (sources made here, outputs measured by the engine's
// own ebur128 filter), cancellation in either pass, and formats it does not apply to.

#include "convert/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <regex>

#include "convert/job.h"
#include "engine/location.h"
#include "events/events.h"
#include "events/payloads.h"
#include "formats/catalogue.h"
#include "platform/process.h"
#include "storage/history.h"
#include "support/event_log.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tf::Json;
using tf::test::TempDir;

namespace {

// The summary as the engine prints it, after its context line, within its description.
std::string summary(const std::string& i, const std::string& tp, const std::string& lra,
                    const std::string& thresh, const std::string& type = "dynamic") {
  return "[Parsed_loudnorm_0 @ 0x55d0c0ffee00] \n{\n\t\"input_i\" : \"" + i +
         "\",\n\t\"input_tp\" : \"" + tp + "\",\n\t\"input_lra\" : \"" + lra +
         "\",\n\t\"input_thresh\" : \"" + thresh +
         "\",\n\t\"output_i\" : \"-16.00\",\n\t\"normalization_type\" : \"" + type +
         "\",\n\t\"target_offset\" : \"0.18\"\n}\n";
}

TEST(LoudnormReport, ReadsTheLastSummaryAndRefusesAnythingElse) {
  const std::string before = "  Duration: 00:00:05.00, start: 0.000000, bitrate: 1536 kb/s\n";
  auto ok = tf::parse_loudnorm_report(before + summary("-34.78", "-30.46", "0.70", "-44.78"));
  ASSERT_TRUE(ok);
  EXPECT_DOUBLE_EQ(ok->input_i, -34.78);
  EXPECT_DOUBLE_EQ(ok->input_tp, -30.46);
  EXPECT_DOUBLE_EQ(ok->input_lra, 0.70);
  EXPECT_DOUBLE_EQ(ok->input_thresh, -44.78);
  EXPECT_DOUBLE_EQ(ok->target_offset, 0.18);
  EXPECT_EQ(ok->normalization_type, "dynamic");

  // A tag of the source that looks like a summary comes first; the engine's own comes last.
  auto last = tf::parse_loudnorm_report(summary("-1.00", "0.00", "1.00", "-11.00", "linear") +
                                        summary("-20.00", "-3.00", "2.00", "-30.00", "linear"));
  ASSERT_TRUE(last);
  EXPECT_DOUBLE_EQ(last->input_i, -20);

  // Silence: the engine writes "-inf"; a number that is not one counts as unknown.
  auto silent = tf::parse_loudnorm_report(summary("-inf", "-inf", "0.00", "-70.00"));
  ASSERT_TRUE(silent);
  EXPECT_TRUE(std::isnan(silent->input_i));
  EXPECT_TRUE(std::isnan(silent->input_tp));
  auto odd = tf::parse_loudnorm_report(summary("-20x", "1e999", "", "-30"));
  ASSERT_TRUE(odd);
  EXPECT_TRUE(std::isnan(odd->input_i) && std::isnan(odd->input_tp) && std::isnan(odd->input_lra));

  const std::string cases[] = {
      "",
      before,
      "[Parsed_loudnorm_0 @ 0x1] \n",                               // cut before the summary
      "[Parsed_loudnorm_0 @ 0x1] \n{\n\t\"input_i\" : \"-20\",\n",  // cut inside it
      "[Parsed_loudnorm_0 @ 0x1] \n{\n\t\"input_i\" : -20\n}\n",    // a number, not text
      "[Parsed_loudnorm_0 @ 0x1] \n{\n\t\"input_i\" : [\"-20\"]\n}\n",
      "[Parsed_loudnorm_0 @ 0x1] \n{\n\t\"input_i\" : \"-20\",\n}\n",  // not JSON
      "[Parsed_loudnorm_0 @ 0x1] \n{\n" + std::string(100000, '[') + "\n}\n",
  };
  for (const std::string& c : cases) EXPECT_FALSE(tf::parse_loudnorm_report(c)) << c;
}

tf::LoudnormReport measured(double i, double tp, double lra, double thresh) {
  tf::LoudnormReport r;
  r.input_i = i;
  r.input_tp = tp;
  r.input_lra = lra;
  r.input_thresh = thresh;
  return r;
}

TEST(LoudnessPlan, OneGainUpToTheTargetOrTheCeiling) {
  struct Case {
    int target;
    tf::LoudnormReport m;
    double gain;
    bool limited, by_loudnorm;
  };
  const Case cases[] = {
      {-16, measured(-35, -20, 3, -45), 19, false, true},  // quiet speech, raised
      {-14, measured(-8, -0.5, 5, -18), -6, false, true},  // loud music, lowered
      // A click: the ceiling holds it back.
      {-14, measured(-30, -0.3, 2, -40), -0.7, true, true},
      // The ceiling just under the target.
      {-23, measured(-25, -1.5, 2, -35), 0.5, true, true},
      // No range: loudnorm would leave its linear mode, so plain volume does it.
      {-23, measured(-25, -5, 0, -35), 2, false, false},
      // A range past its range targets.
      {-23, measured(-25, -5, 60, -35), 2, false, false},
      // Below its option range.
      {-14, measured(-100, -60, 2, -99), 59, true, false},
  };
  for (const Case& c : cases) {
    auto p = tf::plan_loudness(c.target, c.m);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->gain, c.limited ? c.gain - tf::kCeilingMargin : c.gain, 1e-9) << c.m.input_i;
    EXPECT_EQ(p->limited, c.limited) << c.m.input_i;
    EXPECT_EQ(p->by_loudnorm, c.by_loudnorm) << c.m.input_i;
    EXPECT_LE(c.m.input_tp + p->gain, tf::kTruePeakCeiling);
  }
  EXPECT_FALSE(tf::plan_loudness(-14, measured(NAN, NAN, 0, -70)));  // silence: left as it is

  // A peak a hair under full scale reads as 0, never "-0.0".
  auto p = tf::plan_loudness(-14, measured(-20, -0.001, 3, -30));
  ASSERT_TRUE(p);
  EXPECT_EQ(tf::plan_summary(*p)["measured_tp"].dump(), "0.0");
}

TEST(LoudnessShape, TheChannelsTheEncoderWritesAreMeasured) {
  EXPECT_EQ(tf::channel_count("stereo"), 2u);
  EXPECT_EQ(tf::channel_count("5.1(side)"), 6u);
  EXPECT_EQ(tf::channel_count("7.1"), 8u);
  EXPECT_EQ(tf::channel_count("6 channels"), 6u);
  EXPECT_EQ(tf::channel_count("2 channels (FC+LFE)"), 2u);
  for (const char* odd : {"", "channels", "0 channels", "99999999999 channels", "5.1x", "7"})
    EXPECT_EQ(tf::channel_count(odd), 0u) << odd;

  struct Case {
    const char* format;
    std::uint32_t chosen, source, written;
    bool ebur128;
  } cases[] = {
      {"mp3", 0, 6, 2, false}, {"mp3", 0, 1, 0, false},  {"mp2", 0, 8, 2, false},
      {"flac", 0, 8, 0, true}, {"flac", 0, 6, 0, false}, {"flac", 2, 8, 2, false},
      {"ac3", 0, 8, 6, false}, {"mp3", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    const tf::OutputFormat& f = *tf::find_format(c.format);
    const tf::WrittenShape w = tf::written_shape(f, {0, c.chosen}, c.source);
    EXPECT_EQ(w.shape.channels, c.written) << c.format << " " << c.source;
    EXPECT_EQ(w.ebur128, c.ebur128) << c.format << " " << c.source;
  }
  tf::WrittenShape eight;
  eight.ebur128 = true;
  EXPECT_EQ(tf::written_measure_filter(-14, eight), "ebur128=peak=true:framelog=verbose");

  const std::string summary =
      "[Parsed_ebur128_0 @ 0x5640] Summary:\n\n  Integrated loudness:\n    I:         -14.3 LUFS\n"
      "    Threshold: -24.3 LUFS\n\n  Loudness range:\n    LRA:        20.0 LU\n"
      "    Threshold: -34.3 LUFS\n\n  True peak:\n    Peak:      -20.0 dBFS\n";
  auto r = tf::parse_ebur128_report("[Parsed_ebur128_0 @ 0x5640] t: 0.1 M: -120.7\n" + summary);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->input_i, -14.3);
  EXPECT_DOUBLE_EQ(r->input_thresh, -24.3);
  EXPECT_DOUBLE_EQ(r->input_lra, 20.0);
  EXPECT_DOUBLE_EQ(r->input_tp, -20.0);
  EXPECT_FALSE(tf::parse_ebur128_report("  Duration: 00:00:05.00\n"));
  auto cut = tf::parse_ebur128_report(summary.substr(0, 60));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(std::isnan(cut->input_i) && std::isnan(cut->input_tp));
}

TEST(LoudnessPlan, FilterChainsStayLinearAndNeverAt192kHz) {
  auto p = tf::plan_loudness(-16, measured(-35.2, -25.1, 3.5, -45.3));
  ASSERT_TRUE(p);
  const std::string keep = tf::gain_filter(*p, {}, 44100);
  EXPECT_EQ(keep,
            "loudnorm=I=-16.00:TP=-1.00:LRA=7.00:measured_I=-35.20:measured_TP=-25.10:"
            "measured_LRA=3.50:measured_thresh=-45.30:offset=0.00:linear=true:print_format=json,"
            "aresample=44100");
  // The chosen shape comes first, so the level is measured and set on what is written.
  EXPECT_EQ(tf::measure_filter(-23, {48000, 1}),
            "aformat=sample_fmts=dbl:sample_rates=48000:channel_layouts=mono,loudnorm=I=-23:"
            "TP=-1.00:"
            "print_format=json");
  EXPECT_TRUE(tf::gain_filter(*p, {0, 2}, 96000)
                  .starts_with("aformat=sample_fmts=dbl:channel_layouts=stereo,"));
  auto flat = tf::plan_loudness(-14, measured(-20, -10, 0, -30));
  ASSERT_TRUE(flat);
  EXPECT_EQ(tf::gain_filter(*flat, {}, 48000), "volume=6.00dB,aresample=48000");

  // The format's own fixed rate and channels count as chosen.
  const tf::OutputFormat* amr = tf::find_format("amr");
  ASSERT_NE(amr, nullptr);
  const tf::AudioShape s = tf::fixed_shape(*amr, 44100, 2);
  EXPECT_EQ(s.rate, 8000u);
  EXPECT_EQ(s.channels, 1u);
  const tf::AudioShape mp3 = tf::fixed_shape(*tf::find_format("mp3"), 0, 1);
  EXPECT_EQ(mp3.rate, 0u);
  EXPECT_EQ(mp3.channels, 1u);

  EXPECT_EQ(tf::rate_of("48000 Hz"), 48000u);
  EXPECT_EQ(tf::rate_of("48000"), 0u);
  EXPECT_EQ(tf::rate_of("Hz"), 0u);
  EXPECT_EQ(tf::rate_of("99999999999 Hz"), 0u);
}

TEST(LoudnessPlan, TheFilterGoesBeforeTheEncoderAndNeverIntoACopy) {
  tf::JobOptions o;
  o.format = tf::find_format("flac");
  auto a = tf::engine_args({1, "/in.wav", 0, 0}, o, "/in.wav", "/out.flac", {}, "volume=1.00dB");
  auto af = std::find(a.begin(), a.end(), "-af");
  ASSERT_NE(af, a.end());
  EXPECT_EQ(*(af + 1), "volume=1.00dB");
  EXPECT_LT(af, std::find(a.begin(), a.end(), "-c:a"));
  o.format = tf::find_format("mka");
  a = tf::engine_args({1, "/in.mkv", 0, 0}, o, "/in.mkv", "/out.mka", {}, "volume=1.00dB");
  EXPECT_EQ(std::find(a.begin(), a.end(), "-af"), a.end());
}

// --- Through the real engine ---------------------------------------------------------------

struct Source {
  const char* name;
  const char* lavfi;  // the engine's built-in source
  int rate, channels;
};
// Five seconds each; levels as the engine's ebur128 measures them.
const Source kSources[] = {
    // Pink noise spoken in syllables, near -35 LUFS.
    {"quiet speech",
     "anoisesrc=c=pink:a=0.15:d=5:r=48000:s=7,volume='0.55+0.45*sin(2*PI*3*t)':eval=frame,"
     "aformat=channel_layouts=stereo",
     48000, 2},
    // Three loud notes per side, near -8 LUFS.
    {"loud music",
     "aevalsrc=(0.4*sin(2*PI*220*t)+0.3*sin(2*PI*277*t)+0.25*sin(2*PI*330*t))*(0.8+0.2*sin(2*PI*"
     "0.5*t))|(0.4*sin(2*PI*165*t)+0.3*sin(2*PI*247*t)+0.25*sin(2*PI*440*t))*(0.8+0.2*sin(2*PI*"
     "0.5*t)):s=44100:d=5",
     44100, 2},
    {"mono", "aevalsrc=0.08*sin(2*PI*300*t)*(0.6+0.4*sin(2*PI*2*t)):s=44100:d=5", 44100, 1},
    {"5.1",
     "aevalsrc=0.05*sin(2*PI*300*t)*(0.6+0.4*sin(2*PI*2*t))|0.05*sin(2*PI*350*t)|0.04*sin(2*PI*"
     "400*t)|0.05*sin(2*PI*60*t)|0.02*sin(2*PI*500*t)|0.02*sin(2*PI*550*t):s=48000:d=5:c=5.1",
     48000, 6},
    {"96 kHz",
     "aevalsrc=0.03*sin(2*PI*1000*t)*(0.6+0.4*sin(2*PI*1.5*t))|0.03*sin(2*PI*1200*t)*(0.6+0.4*"
     "sin(2*PI*1.5*t)):s=96000:d=5",
     96000, 2},
    // A quiet tone with one sample at full scale: the peak, not the target, decides the gain.
    {"loud click",
     "aevalsrc=0.02*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*2*t))+if(eq(n\\,120000)\\,0.97\\,0):s=48000:"
     "d=5:c=stereo",
     48000, 2},
};

struct Loudness {
  double i = NAN, tp = NAN;
};

// The engine's own measurement (ebur128 with true peak) of a file's first audio stream.
Loudness measure(const fs::path& file) {
  auto r =
      tf::platform::run_capture({tf::test::real_engine(),
                                 {"-hide_banner", "-nostdin", "-nostats", "-i", file.string(),
                                  "-map", "0:a:0", "-af", "ebur128=peak=true", "-f", "null", "-"}});
  Loudness l;
  if (!r) return l;
  const std::string& err = r->err;
  const std::size_t at = err.rfind("Summary:");
  if (at == std::string::npos) return l;
  std::smatch m;
  const std::string tail = err.substr(at);
  if (std::regex_search(tail, m, std::regex(R"(I:\s+(-?[0-9.]+|-inf) LUFS)")))
    l.i = std::strtod(m[1].str().c_str(), nullptr);
  if (std::regex_search(tail, m, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)")))
    l.tp = std::strtod(m[1].str().c_str(), nullptr);
  return l;
}

class Even : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(tf::test::no_children_within()) << "engine left behind"; }

  fs::path make(const Source& s) {
    const fs::path p = root / "in" / (std::string(s.name) + ".wav");
    fs::create_directories(p.parent_path());
    if (!fs::exists(p))
      tf::test::run_ffmpeg({"-loglevel", "error", "-f", "lavfi", "-i", s.lavfi, p.string()});
    return p;
  }
  tf::JobOptions options(const char* format, int target) {
    tf::JobOptions o;
    o.folder = root / "out";
    o.format = tf::find_format(format);
    o.loudness = target;
    return o;
  }
  tf::JobServices services() { return {channel, engine, names, history}; }

  TempDir root;
  std::shared_ptr<tf::test::EventLog> events = std::make_shared<tf::test::EventLog>();
  tf::EventChannel channel{events};
  tf::EngineLocation engine{tf::test::real_engine(), root / "engine"};
  tf::OutputNames names;
  tf::HistoryStore history{root / "data" / "history.json"};
};

TEST_F(Even, EverySourceReachesEveryTargetOrStopsAtTheCeiling) {
  std::uint64_t id = 0;
  std::cout << "source | target | measured in | gain | output I | output TP | rate | channels | "
               "note\n";
  for (const Source& s : kSources) {
    const fs::path source = make(s);
    const Loudness before = measure(source);
    for (int target : {-23, -16, -14}) {
      tf::platform::CancelFlag flag;
      ++id;
      auto r =
          tf::convert_one({id, source.string(), 0, 5.0}, options("flac", target), flag, services());
      ASSERT_TRUE(r) << s.name << " " << target << ": " << r.error();
      ASSERT_TRUE(r->loudness) << s.name;
      const tf::LoudnessPlan& plan = *r->loudness;
      const Loudness after = measure(r->out);
      const tf::test::FileFacts facts = tf::test::inspect(r->out);
      ASSERT_EQ(facts.streams.size(), 1u);
      std::cout << s.name << " | " << target << " | " << before.i << " LUFS, " << before.tp
                << " dBTP | " << plan.gain << " dB | " << after.i << " LUFS | " << after.tp
                << " dBTP | " << facts.streams[0].sample_rate << " | " << facts.streams[0].channels
                << " | " << (plan.limited ? "held by the ceiling" : "")
                << (plan.by_loudnorm ? "" : " (volume)") << "\n";
      if (plan.limited)
        EXPECT_LT(after.i, target) << s.name << " " << target;
      else
        EXPECT_NEAR(after.i, target, 1.0) << s.name << " " << target;
      EXPECT_LE(after.tp, tf::kTruePeakCeiling + 0.1) << s.name << " " << target;
      EXPECT_EQ(facts.streams[0].sample_rate, s.rate) << s.name;
      EXPECT_EQ(facts.streams[0].channels, s.channels) << s.name;
      // The row learns it too, and the history keeps the target.
      const Json done = tf::payload::done(id, r->out, r->size, r->secs, tf::plan_summary(plan));
      EXPECT_EQ(done["loudness"]["limited"], plan.limited);
      EXPECT_EQ(history.list()[0]["loudness"], target);
    }
  }
  // Every progress event names the measuring pass or no phase at all.
  for (const Json& e : events->of("progress"))
    EXPECT_TRUE(!e.contains("phase") || e["phase"] == "measure") << e.dump();
}

TEST_F(Even, ChosenRateAndChannelsAreKeptAndLossyOutputsToo) {
  // Mono at 48 kHz chosen in the settings: measured and evened on the mix that is written.
  const fs::path music = make(kSources[1]);
  tf::JobOptions o = options("wav", -16);
  o.sample_rate = 48000;
  o.channels = 1;
  tf::platform::CancelFlag flag;
  auto r = tf::convert_one({1, music.string(), 0, 5.0}, o, flag, services());
  ASSERT_TRUE(r) << r.error();
  tf::test::FileFacts f = tf::test::inspect(r->out);
  EXPECT_EQ(f.streams[0].sample_rate, 48000);
  EXPECT_EQ(f.streams[0].channels, 1);
  EXPECT_NEAR(measure(r->out).i, -16, 1.0);

  // MP3 takes at most 48 kHz: a 96 kHz source comes out as the plain conversion has it.
  const fs::path hires = make(kSources[4]);
  auto mp3 = tf::convert_one({2, hires.string(), 0, 5.0}, options("mp3", -14), flag, services());
  ASSERT_TRUE(mp3) << mp3.error();
  f = tf::test::inspect(mp3->out);
  EXPECT_EQ(f.streams[0].sample_rate, 48000);
  EXPECT_NEAR(measure(mp3->out).i, -14, 1.0);
}

TEST_F(Even, SurroundIsEvenedInTheShapeTheEncoderWrites) {
  const Source seven_one = {
      "7.1",
      "aevalsrc=0.05*sin(2*PI*300*t)*(0.6+0.4*sin(2*PI*2*t))|0.05*sin(2*PI*350*t)|0.04*sin(2*PI*"
      "400*t)|0.05*sin(2*PI*60*t)|0.02*sin(2*PI*500*t)|0.02*sin(2*PI*550*t)|0.2*sin(2*PI*600*t)|"
      "0.2*sin(2*PI*650*t):s=48000:d=5:c=7.1",
      48000, 8};
  struct Case {
    const Source* source;
    const char* format;
    int channels;  // written
  } cases[] = {
      {&kSources[3], "mp3", 2},  // the encoder takes two channels: folded before it is measured
      {&kSources[3], "mp2", 2},
      {&seven_one, "flac", 8},  // beyond the six channels loudnorm measures
      {&seven_one, "mp3", 2},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source->name) + " to " + c.format);
    tf::platform::CancelFlag flag;
    auto r = tf::convert_one({++id, make(*c.source).string(), 0, 5.0}, options(c.format, -14), flag,
                             services());
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->loudness);
    const Loudness after = measure(r->out);
    if (r->loudness->limited)
      EXPECT_LT(after.i, -14);
    else
      EXPECT_NEAR(after.i, -14, 1.0);
    EXPECT_LE(after.tp, tf::kTruePeakCeiling + 0.1);
    EXPECT_EQ(tf::test::inspect(r->out).streams[0].channels, c.channels);
  }
}

TEST_F(Even, OpusStaysUnderTheCeiling) {
  // Loud enough that the ceiling, not the target, decides: the encoder's own overshoot counts.
  // A quiet tone with bursts of a square wave, whose peaks hold the gain back: the square's
  // edges come back from the encoder half a decibel above the peak it was given.
  const Source square = {
      "square bursts",
      "aevalsrc=0.02*sin(2*PI*440*t)+if(lt(mod(t\\,0.4)\\,0.02)\\,0.5*sgn(sin(2*PI*440*t))\\,0):"
      "s=44100:d=5",
      44100, 1};
  const Source noise = {
      "noise", "anoisesrc=c=white:a=0.6:d=5:r=48000:s=3,aformat=channel_layouts=stereo", 48000, 2};
  for (const Source* s : {&kSources[1], &kSources[5], &square, &noise}) {
    SCOPED_TRACE(s->name);
    tf::platform::CancelFlag flag;
    auto r =
        tf::convert_one({1, make(*s).string(), 0, 5.0}, options("opus", -14), flag, services());
    ASSERT_TRUE(r) << r.error();
    EXPECT_LE(measure(r->out).tp, tf::kTruePeakCeiling) << r->loudness->gain;
  }
}

TEST_F(Even, TheOriginalAudioAndSilenceAreLeftAsTheyAre) {
  const fs::path clip =
      tf::test::copy_media(tf::test::Media::video_with_sound, root / "in" / "v.mp4");
  tf::platform::CancelFlag flag;
  auto kept = tf::convert_one({1, clip.string(), 0, 2.0}, options("mka", -14), flag, services());
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_FALSE(kept->loudness);
  EXPECT_TRUE(events->of("progress", 1).empty() || !events->of("progress", 1)[0].contains("phase"));
  EXPECT_FALSE(history.list()[0].contains("loudness"));
  EXPECT_NEAR(measure(kept->out).i, measure(clip).i, 0.2);

  const fs::path silence = root / "in" / "silence.wav";
  fs::create_directories(silence.parent_path());
  tf::test::run_ffmpeg({"-loglevel", "error", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo",
                        "-t", "3", silence.string()});
  auto quiet =
      tf::convert_one({2, silence.string(), 0, 3.0}, options("flac", -14), flag, services());
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_FALSE(quiet->loudness);
  EXPECT_FALSE(history.list()[0].contains("loudness"));
}

TEST_F(Even, CancelInEitherPassLeavesNothing) {
  // Long enough that either pass still runs at its engine's first report on a fast machine too
  // (a tone of a minute is measured and converted in well under a second). A tone packs small.
  const fs::path source = root / "in" / "long.flac";
  fs::create_directories(source.parent_path());
  tf::test::run_ffmpeg({"-loglevel", "error", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100:duration=900", source.string()});
  for (bool in_measure : {true, false}) {
    tf::platform::CancelFlag flag;
    int seen = 0;
    events->on_deliver([&](const Json& e) {
      // At the engine's first report of that pass: the measuring pass is announced once
      // before its engine starts, so there it is the second event of its phase.
      if (e["type"] != "progress" || e.contains("phase") != in_measure) return;
      if (++seen == (in_measure ? 2 : 1)) flag.set();
    });
    auto r = tf::convert_one({7, source.string(), 0, 900.0}, options("mp3", -16), flag, services());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cancelled") << in_measure;
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(root / "out", ec)) << in_measure;
    EXPECT_EQ(history.list(), Json::array()) << in_measure;
    EXPECT_TRUE(tf::test::no_children_within()) << in_measure;
    events->on_deliver(nullptr);
  }
  // The first pass said what it was doing before anything else.
  const auto progress = events->of("progress", 7);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress[0]["phase"], "measure");
}

#ifndef _WIN32  // shell scripts stand in for the engine
TEST_F(Even, EngineFaultsInEitherPassEndTheFileWithAClearError) {
  const fs::path source = make(kSources[0]);
  // The summary as the engine prints it: a marked line of the filter's context, then the JSON.
  auto summary_of = [](const char* type) {
    return std::string(
               "printf '%s\\n' '[Parsed_loudnorm_0 @ 0x1] [info] ' '{' "
               "'\t\"input_i\" : \"-30.00\",' '\t\"input_tp\" : \"-20.00\",' "
               "'\t\"input_lra\" : \"3.00\",' '\t\"input_thresh\" : \"-40.00\",' "
               "'\t\"normalization_type\" : \"") +
           type + "\",' '\t\"target_offset\" : \"0.00\"' '}' >&2\n";
  };
  const std::string measuring = "case \"$*\" in *' null -')\n";
  const std::string kFlood = "yes 'Past duration too large' | head -n 1000000 >&2\n";
  struct Case {
    const char* name;
    std::string script;
    std::string message;
  } cases[] = {
      {"no-summary", "exit 0", "The loudness of this file could not be measured."},
      {"flood", kFlood + "exit 0", "The loudness of this file could not be measured."},
      {"measure-fails", "echo 'Invalid data found when processing input' >&2; exit 1",
       "The conversion failed: Invalid data found when processing input"},
      // Measured, then the conversion's own summary says the filter compressed the sound.
      {"went-dynamic",
       measuring + summary_of("dynamic") + "exit 0;; esac\n" +
           "for a; do last=$a; done; echo x > \"$last\"\n" + summary_of("dynamic") + "exit 0",
       "The loudness could not be evened without compressing the sound."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tf::EngineLocation script{tf::test::write_script(root / c.name, c.script + "\n"),
                                    root / "engine"};
    tf::platform::CancelFlag flag;
    tf::JobServices with{channel, script, names, history};
    auto r = tf::convert_one({1, source.string(), 0, 5.0}, options("flac", -16), flag, with);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(root / "out", ec));
    EXPECT_EQ(history.list(), Json::array());
  }
}
#endif

TEST_F(Even, AFailingFirstPassIsTheRowsError) {
  const fs::path source = make(kSources[0]);
  tf::platform::CancelFlag flag;
  // A track the file does not have: the first pass already fails, as the conversion would.
  auto r = tf::convert_one({1, source.string(), 3, 5.0}, options("flac", -14), flag, services());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "This file has no sound to convert.");
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(root / "out", ec));
}

}  // namespace
