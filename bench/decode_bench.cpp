// Decoding speed of the two entry points (parse_server_message on WebSocket frames,
// parse_evaluated_alert on broker bodies), with three general JSON parsers on the same bytes as
// reference points: Boost.JSON's parse, simdjson's DOM parse and nlohmann::json::parse. Those only
// build a generic tree; ours also check every field and build the finished records.
//
// The machine is shared, and one timing swings by a third from run to run. So the figures come
// from interleaved rounds on one pinned core, timed in the thread's processor time: in each round
// every decoder decodes every message, taking turns in short slices, and a ratio is the median over
// the rounds of that round's own ratio, so that a slow spell hits both sides of a ratio alike.
//
//   decode_bench [--rounds=N] [--round-ms=N] [--cpu=N]    the round table (default 9 rounds of
//                                                         120 ms per decoder, the current core)
//   decode_bench --benchmark_filter=REGEX ...             Google Benchmark's runs instead
#include <benchmark/benchmark.h>
#include <sched.h>
#include <simdjson.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "decode_messages.hpp"
#include "quillmore_common/evaluated_alert.hpp"
#include "tallyglass_core/server_message.hpp"

namespace {

using decode_messages::alert_frame;
using decode_messages::evaluated_body;
using decode_messages::evaluated_body_with_unknown_keys;
using decode_messages::news_frame;

enum class Entry { frame, body };

struct Message {
  const char* name;
  Entry entry;
  std::string bytes;
  // The targets for ours against Boost.JSON and simdjson; 0: none.
  double boost_target;
  double simdjson_target;
};

const std::vector<Message>& messages() {
  static const std::vector<Message> all{
      {"alert_frame", Entry::frame, alert_frame(), 2.0, 0.35},
      {"evaluated_alert", Entry::body, evaluated_body(), 2.0, 0.35},
      {"news_frame", Entry::frame, news_frame(), 0, 0},
      {"evaluated_alert_unknown_keys", Entry::body, evaluated_body_with_unknown_keys(), 0, 0},
  };
  return all;
}

// One decode of the message; false when it did not decode.
using Decode = std::function<bool()>;

Decode ours(const Message& m) {
  if (m.entry == Entry::frame) {
    return [&m] {
      auto r = tallyglass_core::parse_server_message(m.bytes);
      benchmark::DoNotOptimize(r);
      return r.has_value();
    };
  }
  return [&m] {
    auto r = quillmore_common::parse_evaluated_alert(m.bytes);
    benchmark::DoNotOptimize(r);
    return r.has_value();
  };
}

Decode boost_json(const Message& m) {
  return [&m] {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(m.bytes, ec);
    benchmark::DoNotOptimize(v);
    return !ec;
  };
}

Decode simdjson_dom(const Message& m) {
  // The parser keeps its buffers from one parse to the next, as a long-lived consumer's would.
  auto parser = std::make_shared<simdjson::dom::parser>();
  auto padded = std::make_shared<simdjson::padded_string>(m.bytes);
  return [parser, padded] {
    simdjson::dom::element doc;
    auto error = parser->parse(*padded).get(doc);
    benchmark::DoNotOptimize(doc);
    return !error;
  };
}

Decode nlohmann_json(const Message& m) {
  return [&m] {
    nlohmann::json v = nlohmann::json::parse(m.bytes, nullptr, false);
    benchmark::DoNotOptimize(v);
    return !v.is_discarded();
  };
}

struct Decoder {
  const char* name;
  Decode (*make)(const Message&);
};
constexpr Decoder kDecoders[] = {
    {"ours", ours},
    {"Boost.JSON DOM", boost_json},
    {"simdjson DOM", simdjson_dom},
    {"nlohmann::json", nlohmann_json},
};
constexpr std::size_t kDecoderCount = std::size(kDecoders);

// ---- the round table ----------------------------------------------------------------------------

// The thread's own processor time: time spent waiting while other work on the machine runs on
// this core does not count.
double cpu_ns() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Decodes for about `ns` nanoseconds of processor time; adds the time and the count.
void time_slice(const Decode& decode, double ns, double& spent, std::size_t& done) {
  const double start = cpu_ns();
  double now = start;
  while (now - start < ns) {
    for (int i = 0; i < 8; ++i) {
      if (!decode()) {
        std::fprintf(stderr, "decode_bench: a message did not decode\n");
        std::exit(1);
      }
    }
    done += 8;
    now = cpu_ns();
  }
  spent += now - start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int option(int argc, char** argv, std::string_view name, int fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=') {
      return std::atoi(argv[i] + name.size() + 1);
    }
  }
  return fallback;
}

int run_rounds(int argc, char** argv) {
  const int rounds = std::max(1, option(argc, argv, "--rounds", 9));
  const int round_ms = std::max(1, option(argc, argv, "--round-ms", 120));
  const int cpu = option(argc, argv, "--cpu", sched_getcpu());
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    std::perror("decode_bench: sched_setaffinity");
    return 1;
  }
  std::printf("decode_bench: %d rounds of %d ms per decoder and message, pinned to CPU %d\n\n",
              rounds, round_ms, cpu);

  const auto& ms = messages();
  // decoders[m][d], nanoseconds[m][d][round]
  std::vector<std::vector<Decode>> decoders(ms.size());
  std::vector<std::vector<std::vector<double>>> ns(ms.size(),
                                                   std::vector<std::vector<double>>(kDecoderCount));
  // Within a round the decoders take turns in short slices, so that they meet the same spells of
  // a busy machine.
  constexpr int kSlices = 12;
  const double slice_ns = round_ms * 1e6 / kSlices;
  for (std::size_t m = 0; m < ms.size(); ++m) {
    for (const Decoder& d : kDecoders) decoders[m].push_back(d.make(ms[m]));
  }
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    for (std::size_t m = 0; m < ms.size(); ++m) {
      std::vector<double> spent(kDecoderCount);
      std::vector<std::size_t> done(kDecoderCount);
      for (int slice = 0; slice < kSlices; ++slice) {
        for (std::size_t k = 0; k < kDecoderCount; ++k) {
          std::size_t d = (k + static_cast<std::size_t>(slice + round + 1)) % kDecoderCount;
          time_slice(decoders[m][d], slice_ns, spent[d], done[d]);
        }
      }
      if (round < 0) continue;
      for (std::size_t d = 0; d < kDecoderCount; ++d) {
        ns[m][d].push_back(spent[d] / static_cast<double>(done[d]));
      }
    }
  }

  bool met = true;
  for (std::size_t m = 0; m < ms.size(); ++m) {
    const Message& msg = ms[m];
    std::printf("%s, %zu bytes\n", msg.name, msg.bytes.size());
    std::printf("  %-16s %10s %14s %18s\n", "decoder", "MB/s", "ns/message",
                "ours x as fast (range)");
    for (std::size_t d = 0; d < kDecoderCount; ++d) {
      double med = median(ns[m][d]);
      double mbps = static_cast<double>(msg.bytes.size()) / med * 1e3;
      std::printf("  %-16s %10.0f %14.0f", kDecoders[d].name, mbps, med);
      if (d != 0) {
        std::vector<double> ratios;
        for (int r = 0; r < rounds; ++r) ratios.push_back(ns[m][d][r] / ns[m][0][r]);
        std::sort(ratios.begin(), ratios.end());
        std::printf("   %5.2fx (%.2f-%.2f)", median(ratios), ratios.front(), ratios.back());
        double target = d == 1 ? msg.boost_target : d == 2 ? msg.simdjson_target : 0;
        if (target > 0) {
          bool ok = median(ratios) >= target;
          met = met && ok;
          std::printf("  target %.2fx: %s", target, ok ? "met" : "MISSED");
        }
      }
      std::printf("\n");
    }
    std::printf("\n");
  }
  std::printf("decode_bench: targets %s\n", met ? "met" : "missed");
  return 0;
}

// ---- Google Benchmark's runs
// ----------------------------------------------------------------------

void run(benchmark::State& state, std::size_t message, std::size_t decoder) {
  const Message& m = messages()[message];
  Decode decode = kDecoders[decoder].make(m);
  for (auto _ : state) {
    if (!decode()) state.SkipWithError("the message did not decode");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.bytes.size()));
}

void register_benchmarks() {
  for (std::size_t m = 0; m < messages().size(); ++m) {
    for (std::size_t d = 0; d < kDecoderCount; ++d) {
      std::string name = std::string(messages()[m].name) + "/" + kDecoders[d].name;
      benchmark::RegisterBenchmark(name.c_str(), run, m, d);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool google = false;
  for (int i = 1; i < argc; ++i)
    google = google || std::string_view(argv[i]).starts_with("--benchmark");
  if (!google) return run_rounds(argc, argv);
  register_benchmarks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
