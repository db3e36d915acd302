// Cost of a sign-in and of storing a password at the default iteration count: both block the
// window for their whole duration, so this is the latency a user feels.
#include "tessary/core/auth.h"
#include "tessary/core/logging.h"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace tessary;

static void BM_HashPasswordDefault(benchmark::State& state)
{
    const QString pw = QStringLiteral("bench password 1");
    for (auto _ : state)
        benchmark::DoNotOptimize(hash_password(pw));
}
BENCHMARK(BM_HashPasswordDefault)->Unit(benchmark::kMillisecond);

static void BM_VerifyPasswordDefault(benchmark::State& state)
{
    const QString pw = QStringLiteral("bench password 1");
    const PasswordHash h = hash_password(pw);
    for (auto _ : state)
        benchmark::DoNotOptimize(verify_password(pw, h.hash_b64, h.salt_b64, h.iterations));
}
BENCHMARK(BM_VerifyPasswordDefault)->Unit(benchmark::kMillisecond);

static void BM_VerifyMalformed(benchmark::State& state)
{
    const QString pw = QStringLiteral("bench password 1");
    for (auto _ : state)
        benchmark::DoNotOptimize(verify_password(pw, QStringLiteral("not*base64"), QStringLiteral("AAAA"), PBKDF2_ITER_DEFAULT));
}
BENCHMARK(BM_VerifyMalformed);

int main(int argc, char** argv)
{
    tessary::logging::setup_console_logging(); // the program's threshold: no debug lines
    benchmark::Initialize(&argc, argv);
    // Google Benchmark takes its own --benchmark_* options; anything left is not known.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        std::fputs("usage: bench_auth [--benchmark_...]\n", stderr);
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
