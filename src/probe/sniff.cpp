#include "probe/sniff.h"

#include <algorithm>
#include <array>

namespace tf {

namespace {

using namespace std::string_view_literals;

bool at(std::string_view head, std::size_t offset, std::string_view bytes) {
  if (bytes.empty()) return false;
  return head.size() >= offset + bytes.size() && head.substr(offset, bytes.size()) == bytes;
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// An MP4 or QuickTime file: a first box of a known kind. HEIF and AVIF pictures and some
// cameras' raw pictures are boxes of the same family, with no sound in them.
bool iso_media(std::string_view head) {
  if (at(head, 4, "moov") || at(head, 4, "mdat") || at(head, 4, "wide") || at(head, 4, "free"))
    return true;
  if (!at(head, 4, "ftyp") || head.size() < 12) return false;
  constexpr std::array<std::string_view, 10> kPictures = {"heic", "heix", "heim", "heis", "mif1",
                                                          "msf1", "avif", "avis", "crx ", "jp2 "};
  const std::string_view brand = head.substr(8, 4);
  return std::find(kPictures.begin(), kPictures.end(), brand) == kPictures.end();
}

// An MPEG transport stream: a sync byte at the start of each of its first 188-byte packets.
bool transport_stream(std::string_view head) {
  constexpr std::size_t kPackets = 6;
  if (head.size() < (kPackets - 1) * 188 + 1) return false;
  for (std::size_t i = 0; i < kPackets; ++i)
    if (head[i * 188] != 0x47) return false;
  return true;
}

// A Protracker module and its many cousins: the signature at offset 1080 says how many
// channels it has ("M.K.", "8CHN", "16CH", "FLT4", ...).
bool protracker_module(std::string_view head) {
  if (head.size() < 1084) return false;
  const std::string_view tag = head.substr(1080, 4);
  constexpr std::array<std::string_view, 9> kTags = {"M.K.", "M!K!", "M&K!", "FLT4", "FLT8",
                                                     "CD81", "OKTA", "OCTA", "N.T."};
  if (std::find(kTags.begin(), kTags.end(), tag) != kTags.end()) return true;
  if (digit(tag[0]) && tag.substr(1) == "CHN") return true;                  // "6CHN"
  if (digit(tag[0]) && digit(tag[1]) && tag.substr(2) == "CH") return true;  // "16CH"
  return tag.substr(0, 3) == "TDZ" && digit(tag[3]);
}

}  // namespace

bool looks_like_media(std::string_view head) {
  // Signatures at the very start, each a container or stream the engine reads.
  constexpr std::array<std::string_view, 27> kStarts = {
      "fLaC"sv,                              // FLAC
      "OggS"sv,                              // Ogg (Vorbis, Opus, Speex, FLAC)
      "ID3"sv,                               // MPEG audio behind an ID3v2 tag
      "\x1A\x45\xDF\xA3"sv,                  // Matroska, WebM
      "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv,  // ASF, WMA, WMV
      "MAC "sv,                              // Monkey's Audio
      "wvpk"sv,                              // WavPack
      "TTA1"sv,                              // True Audio
      "MPCK"sv,                              // Musepack SV8
      "MP+"sv,                               // Musepack SV7
      "ajkg"sv,                              // Shorten
      "tBaK"sv,                              // TAK
      ".snd"sv,                              // Sun / NeXT audio
      "caff"sv,                              // Core Audio
      "#!AMR"sv,                             // AMR
      "DSD "sv,                              // DSD stream file
      "riff\x2E\x91\xCF\x11"sv,              // Sony Wave64
      ".RMF"sv,                              // RealMedia
      ".ra\xFD"sv,                           // RealAudio
      "FLV\x01"sv,                           // Flash video
      "\x00\x00\x01\xBA"sv,                  // MPEG program stream (camcorders' .MOD, .TOD)
      "\x7F\xFE\x80\x01"sv,                  // DTS
      "IMPM"sv,                              // Impulse Tracker
      "Extended Module: "sv,                 // FastTracker 2
      "MTM\x10"sv,                           // MultiTracker
      "MMD"sv,                               // OctaMED
      "DBM0"sv,                              // DigiBooster Pro
  };
  for (std::string_view s : kStarts)
    if (at(head, 0, s)) return true;
  // RIFF and IFF files: only the forms that hold sound or video.
  if ((at(head, 0, "RIFF") || at(head, 0, "RF64") || at(head, 0, "BW64")) &&
      (at(head, 8, "WAVE") || at(head, 8, "AVI ")))
    return true;
  if (at(head, 0, "FORM") && (at(head, 8, "AIFF") || at(head, 8, "AIFC") || at(head, 8, "8SVX")))
    return true;
  if (at(head, 0, "FRM8") && at(head, 12, "DSD ")) return true;  // DSDIFF
  if (at(head, 44, "SCRM")) return true;                         // Scream Tracker 3
  return iso_media(head) || transport_stream(head) || protracker_module(head);
}

}  // namespace tf
