// Sealing and opening a 1 KiB object (sign, encrypt, decrypt, verify) against the bare
// RSA-2048 operations it is made of. The wrapping (JSON, base64, SHA-256, AES, key
// handling, coroutines) must cost little next to the RSA work: the ratio of the two
// rates has to stay at 0.9 or above.
//
// The verdict comes from an interleaved run: short batches of each kind, alternating, timed
// in thread CPU time, so that other load on the machine weighs on both sides alike. The
// Google Benchmark rows show the same work measured the usual way.

#include "core/common/json.h"
#include "core/crypto/rsa_key.h"
#include "core/crypto/sealed_object.h"
#include "core/state/app_state.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr double kRequiredRatio = 0.9;

struct Fixture {
    RsaKeyPair device = Utils::createRSAKeyPair();
    QString devicePem = Utils::rsaPublicKeyToPem(device.publicKey);
    QString content;

    Fixture()
    {
        OJson j;
        j["eventID"] = "eventAbCdEfGhIjKlMnOpQrStUvWxYz012345";
        j["payload"] = "";
        const std::string skeleton = j.dump();
        j["payload"] = std::string(1024 - skeleton.size(), 'x');
        content = JsonUtil::dump(j);
        AppState::deviceRsaKeyPair = device;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The way the application runs it: inside a coroutine, awaiting each step.
QCoro::Task<OJson> sealAndOpen(const Fixture& f)
{
    const SignedTandrelObject signedObject = co_await Utils::generateSignedTandrelObject(f.content);
    const EncryptedObject sealed = Utils::encryptOurObject(JsonUtil::dump(signedObject.toJson()), f.device.publicKey);
    co_return co_await Utils::decryptOurObjectUsingOurPvtKeyAndDevicePubKey(f.devicePem, sealed);
}

QCoro::Task<> sealAndOpenTimes(const Fixture& f, int count)
{
    for (int i = 0; i < count; ++i)
        benchmark::DoNotOptimize(co_await sealAndOpen(f));
}

void BM_SealAndOpen1KiB(benchmark::State& state)
{
    QCoro::waitFor([](benchmark::State& st, const Fixture& f) -> QCoro::Task<> {
        for (auto _ : st)
            benchmark::DoNotOptimize(co_await sealAndOpen(f));
    }(state, fixture()));
}

// The four RSA operations alone, with their contexts made once: the least any wrapping
// could cost.
struct BareRsa {
    EVP_PKEY_CTX* sign;
    EVP_PKEY_CTX* encrypt;
    EVP_PKEY_CTX* decrypt;
    EVP_PKEY_CTX* verify;
    unsigned char digest[32];
    unsigned char password[32];
    unsigned char signature[256];
    unsigned char sealed[256];
    unsigned char opened[256];

    explicit BareRsa(const RsaKeyPair& k)
    {
        sign = EVP_PKEY_CTX_new(k.privateKey.pkey(), nullptr);
        EVP_PKEY_sign_init(sign);
        EVP_PKEY_CTX_set_rsa_padding(sign, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(sign, EVP_sha256());
        verify = EVP_PKEY_CTX_new(k.publicKey.pkey(), nullptr);
        EVP_PKEY_verify_init(verify);
        EVP_PKEY_CTX_set_rsa_padding(verify, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(verify, EVP_sha256());
        encrypt = EVP_PKEY_CTX_new(k.publicKey.pkey(), nullptr);
        EVP_PKEY_encrypt_init(encrypt);
        EVP_PKEY_CTX_set_rsa_padding(encrypt, RSA_PKCS1_PADDING);
        decrypt = EVP_PKEY_CTX_new(k.privateKey.pkey(), nullptr);
        EVP_PKEY_decrypt_init(decrypt);
        EVP_PKEY_CTX_set_rsa_padding(decrypt, RSA_PKCS1_PADDING);
        SHA256(reinterpret_cast<const unsigned char*>("content"), 7, digest);
        std::fill(std::begin(password), std::end(password), 'p');
    }
    ~BareRsa()
    {
        for (EVP_PKEY_CTX* c : {sign, encrypt, decrypt, verify})
            EVP_PKEY_CTX_free(c);
    }
    bool signOnce()
    {
        size_t len = sizeof signature;
        return EVP_PKEY_sign(sign, signature, &len, digest, sizeof digest) == 1;
    }
    bool encryptOnce()
    {
        size_t len = sizeof sealed;
        return EVP_PKEY_encrypt(encrypt, sealed, &len, password, sizeof password) == 1;
    }
    bool decryptOnce()
    {
        size_t len = sizeof opened;
        return EVP_PKEY_decrypt(decrypt, opened, &len, sealed, sizeof sealed) == 1 && len == sizeof password;
    }
    bool verifyOnce() { return EVP_PKEY_verify(verify, signature, sizeof signature, digest, sizeof digest) == 1; }
    bool allFour() { return signOnce() && encryptOnce() && decryptOnce() && verifyOnce(); }
};

void BM_BareRsaFour(benchmark::State& state)
{
    BareRsa rsa(fixture().device);
    for (auto _ : state) {
        if (!rsa.allFour()) {
            state.SkipWithError("an RSA operation failed");
            break;
        }
    }
}

template <bool (BareRsa::*op)()>
void BM_BareRsaOne(benchmark::State& state)
{
    BareRsa rsa(fixture().device);
    if (!rsa.signOnce() || !rsa.encryptOnce())
        state.SkipWithError("an RSA operation failed");
    for (auto _ : state)
        benchmark::DoNotOptimize((rsa.*op)());
}

BENCHMARK(BM_SealAndOpen1KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRsaFour)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_BareRsaOne, &BareRsa::signOnce)->Name("BM_BareRsa/private_sign")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_BareRsaOne, &BareRsa::decryptOnce)->Name("BM_BareRsa/private_decrypt")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_BareRsaOne, &BareRsa::encryptOnce)->Name("BM_BareRsa/public_encrypt")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_BareRsaOne, &BareRsa::verifyOnce)->Name("BM_BareRsa/public_verify")->Unit(benchmark::kMicrosecond);

double threadCpuSeconds()
{
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
#else
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

struct Interleaved {
    double sealedPerSecond = 0;
    double barePerSecond = 0;
    double ratio = 0;
};

// Alternating batches; the median of the per-round ratios resists bursts of outside load.
Interleaved interleaved(int rounds, int batch)
{
    Fixture& f = fixture();
    BareRsa rsa(f.device);
    std::vector<double> sealedTimes, bareTimes, ratios;
    auto timeSealed = [&] {
        const double t0 = threadCpuSeconds();
        QCoro::waitFor(sealAndOpenTimes(f, batch));
        return threadCpuSeconds() - t0;
    };
    auto timeBare = [&] {
        const double t0 = threadCpuSeconds();
        for (int i = 0; i < batch; ++i)
            benchmark::DoNotOptimize(rsa.allFour());
        return threadCpuSeconds() - t0;
    };
    for (int r = 0; r < rounds; ++r) {
        double sealed, bare;
        if (r % 2 == 0) {
            sealed = timeSealed();
            bare = timeBare();
        } else {
            bare = timeBare();
            sealed = timeSealed();
        }
        sealedTimes.push_back(sealed);
        bareTimes.push_back(bare);
        ratios.push_back(bare / sealed);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    return {batch / median(sealedTimes), batch / median(bareTimes), median(ratios)};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (QCoro::waitFor(sealAndOpen(fixture())) != JsonUtil::parse(fixture().content)) {
        std::printf("the sealed object did not open to its content\n");
        return 1;
    }
    const Interleaved result = interleaved(100, 10);
    std::printf("\ninterleaved, thread CPU time, 100 rounds of 10:\n");
    std::printf("  seal+open 1 KiB object:                  %8.1f /s\n", result.sealedPerSecond);
    std::printf("  bare RSA sign+encrypt+decrypt+verify:    %8.1f /s\n", result.barePerSecond);
    std::printf("  ratio %.3f (required >= %.2f): %s\n", result.ratio, kRequiredRatio, result.ratio >= kRequiredRatio ? "PASS" : "FAIL");
    return result.ratio >= kRequiredRatio ? 0 : 1;
}
