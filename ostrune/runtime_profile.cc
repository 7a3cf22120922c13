/*
 * Turns what the machine reports into one set of parallelism settings and limits oneTBB to match.
 * Probe answers flow one way: raw optional values, then fallbacks, then a worker count cut on a
 * low battery, then batch, queue and threshold sizes. The first call to runtime_profile() runs
 * that chain and configures the pool. The pool's thread count and control object share one mutex,
 * while the detection counter is a separate atomic.
 */
#include "ostrune/runtime_profile.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include <tbb/global_control.h>

#include "ostrune/base_names.h"
#include "tessary-base/platform.h"

namespace ostrune {
namespace {

constexpr std::uint64_t kFallbackPageSize = 16384;
constexpr const char* kMetalFramework = "/System/Library/Frameworks/Metal.framework";

std::atomic<std::size_t> g_detections{0};

std::mutex g_pool_mutex;
// Zero doubles as the "not configured yet" mark, which works because counts below two are turned
// away before they get here.
std::size_t g_pool_threads = 0;                     // guarded by g_pool_mutex
// Optional, so that no limit is in force until configure_worker_pool() fills it.
std::optional<tbb::global_control> g_pool_control;  // guarded by g_pool_mutex

}  // namespace

SystemProbe SystemProbe::run() {
  SystemProbe p;
  p.physical_cores = platform::system_value("hw.physicalcpu");
  p.logical_cores = platform::system_value("hw.logicalcpu");
  p.total_memory = platform::system_value("hw.memsize");
  p.page_size = platform::system_value("hw.pagesize");
  p.free_pages = platform::system_value("vm.page_free_count");
  p.power = tessary::base::read_power_source();
  struct stat st;
  // Any stat error counts as absent, not just a missing path.
  p.metal_framework = stat(kMetalFramework, &st) == 0;
  return p;
}

Parallelism Parallelism::for_workers(std::size_t workers) {
  Parallelism p;
  p.worker_threads = workers;
  p.batch_size = workers <= 1 ? 50 : workers <= 4 ? 100 : workers <= 8 ? 200 : 400;
  p.queue_capacity = 64 * workers;
  // SIZE_MAX is the largest size_t, so with a single worker no count can exceed the threshold.
  p.parallel_threshold = workers >= 2 ? 64 : SIZE_MAX;
  return p;
}

std::size_t worker_count(std::size_t physical_cores, const tessary::base::PowerSource& power) {
  std::size_t n = physical_cores;
  // get_if gives null for the other power states, so mains and undetermined power keep the full
  // core count; exactly 20% is not low either.
  if (const auto* battery = std::get_if<tessary::base::power::Battery>(&power);
      battery && battery->percent < 20) {
    // Integer division rounds down: 5 cores give 2, and 1 core gives 0, which max raises to 1.
    n = std::max<std::size_t>(n / 2, 1);
  }
  return n;
}

// Written out because std::atomic cannot be copied, which would delete the implicit copy. A new
// field must be added both here and in operator=, or copies silently keep its default.
RuntimeProfile::RuntimeProfile(const RuntimeProfile& o)
    : physical_cores(o.physical_cores),
      logical_cores(o.logical_cores),
      total_memory(o.total_memory),
      available_memory(o.available_memory),
      power(o.power),
      accelerator(o.accelerator),
      accelerator_state(o.accelerator_state.load()),
      worker_threads(o.worker_threads),
      batch_size(o.batch_size),
      queue_capacity(o.queue_capacity),
      parallel_threshold(o.parallel_threshold) {}

RuntimeProfile& RuntimeProfile::operator=(const RuntimeProfile& o) {
  physical_cores = o.physical_cores;
  logical_cores = o.logical_cores;
  total_memory = o.total_memory;
  available_memory = o.available_memory;
  power = o.power;
  accelerator = o.accelerator;
  accelerator_state.store(o.accelerator_state.load());
  worker_threads = o.worker_threads;
  batch_size = o.batch_size;
  queue_capacity = o.queue_capacity;
  parallel_threshold = o.parallel_threshold;
  return *this;
}

RuntimeProfile RuntimeProfile::from_probe(const SystemProbe& probe) {
  RuntimeProfile r;
  // A machine reports at least one core; a zero answer is treated like a failed query.
  r.physical_cores = probe.physical_cores && *probe.physical_cores > 0
                         ? static_cast<std::size_t>(*probe.physical_cores)
                         : 1;
  // Needs r.physical_cores already settled, since that is its fallback.
  r.logical_cores = probe.logical_cores && *probe.logical_cores > 0
                        ? static_cast<std::size_t>(*probe.logical_cores)
                        : r.physical_cores;
  r.total_memory = probe.total_memory.value_or(0);
  const std::uint64_t page_size = probe.page_size.value_or(kFallbackPageSize);
  r.available_memory = probe.free_pages ? *probe.free_pages * page_size : 0;
  r.power = probe.power;
  r.accelerator = probe.metal_framework ? 0 : 2;
  r.accelerator_state.store(r.accelerator);
  // With 6 cores on a battery at 15% this gives 3 workers, batches of 100, a queue of 192 and a
  // threshold of 64.
  const Parallelism p = Parallelism::for_workers(worker_count(r.physical_cores, r.power));
  r.worker_threads = p.worker_threads;
  r.batch_size = p.batch_size;
  r.queue_capacity = p.queue_capacity;
  r.parallel_threshold = p.parallel_threshold;
  return r;
}

RuntimeProfile RuntimeProfile::auto_detect() {
  g_detections.fetch_add(1);
  return from_probe(SystemProbe::run());
}

PoolSetup configure_worker_pool(std::size_t threads) {
  if (threads < 2) return PoolSetup::NotNeeded;
  std::lock_guard lock(g_pool_mutex);
  // Check and setup happen under one lock, so of two racing callers just one creates the control.
  if (g_pool_threads != 0) return PoolSetup::AlreadyConfigured;
  // The limit holds for as long as its control object lives: until the process exits.
  // oneTBB starts its worker threads when work first arrives, so nothing is waited for here.
  g_pool_control.emplace(tbb::global_control::max_allowed_parallelism, threads);
  g_pool_threads = threads;
  return PoolSetup::Configured;
}

std::size_t worker_pool_threads() {
  std::lock_guard lock(g_pool_mutex);
  return g_pool_threads;
}

std::size_t worker_pool_active_parallelism() {
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

const RuntimeProfile& runtime_profile() {
  // A function-local static is the once-only cell: concurrent first callers block until the
  // one builder is done.
  static const RuntimeProfile profile = [] {
    // If the pool was configured directly before this, that count stays and may differ from
    // p.worker_threads.
    RuntimeProfile p = RuntimeProfile::auto_detect();
    (void)configure_worker_pool(p.worker_threads);
    return p;
  }();
  return profile;
}

std::size_t runtime_detections() {
  return g_detections.load();
}

}  // namespace ostrune
