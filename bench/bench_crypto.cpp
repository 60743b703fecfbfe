// Sealing and opening, next to the bare RSA-2048 operations they are made of (sign,
// encrypt, decrypt, verify with contexts made once): a 1 KiB object, and a file-transfer
// event the way events travel (event JSON, signed and sealed for the receiver, base64 in the
// event map; opened by the event processor, sender's key looked up, event record read back).
// The wrapping (JSON, base64, SHA-256, AES, key handling, coroutines) must cost little next
// to the RSA work: each ratio of the two rates has to stay at 0.9 or above.
//
// The verdict comes from interleaved rounds: short batches of each kind, alternating, timed
// in thread CPU time, so that other load on the machine weighs on both sides alike; the
// median of the rounds' ratios counts. The Google Benchmark rows first show the same work
// measured the usual way. Exit code 1 when a target is missed.

#include "bench/side_by_side.h"
#include "core/common/json.h"
#include "core/crypto/base64.h"
#include "core/crypto/rsa_key.h"
#include "core/crypto/sealed_object.h"
#include "core/events/tandrel_event_processor.h"
#include "core/records/tandrel_event.h"
#include "core/state/app_state.h"
#include "core/records/sealed_object_json.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double kRequiredRatio = 0.9;

struct Fixture {
    RsaKeyPair device = Utils::createRSAKeyPair();
    QString devicePem = Utils::rsaPublicKeyToPem(device.publicKey);
    QString content;
    TandrelEvent event;

    Fixture()
    {
        OJson j;
        j["eventID"] = "eventAbCdEfGhIjKlMnOpQrStUvWxYz012345";
        j["payload"] = "";
        const std::string skeleton = j.dump();
        j["payload"] = std::string(1024 - skeleton.size(), 'x');
        content = JsonUtil::dump(j);
        AppState::deviceRsaKeyPair = device;

        // An offer of three files, as a sender makes it; the receiver knows the sender's key.
        OJson files = OJson::array();
        for (int i = 0; i < 3; ++i) {
            OJson f;
            f["fileID"] = "0b6c1f9e-3a52-4c1e-9d57-5e0f2a7b8c9" + std::to_string(i);
            f["fileName"] = "Quarterly_report_202" + std::to_string(i) + ".pdf";
            f["fileSize"] = 1'234'567 + i;
            f["status"] = "pending";
            f["progress"] = 0.0;
            files.push_back(f);
        }
        OJson offer;
        offer["files"] = files;
        offer["tandrelID"] = "tandrelQwErTyUiOpAsDfGhJkLzXcVbNm0123";
        offer["fromDeviceID"] = "deviceSender";
        offer["milliSecondsSinceEpoch"] = "1718000000000";
        offer["transferID"] = "5f1d3c2b-8a7e-4d6f-9b0c-1e2d3f4a5b6c";
        offer["status"] = "pending";
        event.eventID = "eventZyXwVuTsRqPoNmLkJiHgFeDcBa987654";
        event.fromDeviceID = "deviceSender";
        event.toDeviceID = "deviceReceiver";
        event.type = "fileTransfer";
        event.payload = offer;
        event.miliUnixtime = "1718000000000";
        Device sender;
        sender.deviceID = "deviceSender";
        sender.rsaPubKey = devicePem;
        AppState::deviceList = DeviceList{{sender}, 0, "success"};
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

// An event as the sender seals it for the event map (ApiCaller::sealedEventMap) and the
// receiver's event processor opens it (the map's payload text read as a QString).
QCoro::Task<TandrelEvent> sealAndOpenEvent(const Fixture& f)
{
    const std::string content = JsonUtil::dumpUtf8(f.event.toJson());
    const auto sealed = co_await Utils::sealForDeviceJsonUtf8(f.devicePem, QByteArray(content.data(), qsizetype(content.size())));
    if (!sealed)
        throw std::runtime_error("the event was not sealed");
    const QString payload = QString::fromStdString(Utils::base64EncodeAscii(*sealed));
    auto opened = co_await TandrelEventProcessor::decryptRawPayloadData(f.event.fromDeviceID, payload);
    if (!opened)
        throw std::runtime_error("the event did not open");
    co_return TandrelEvent::fromJson(std::move(*opened));
}

QCoro::Task<> sealAndOpenEventTimes(const Fixture& f, int count)
{
    for (int i = 0; i < count; ++i)
        benchmark::DoNotOptimize(co_await sealAndOpenEvent(f));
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

void BM_SealAndOpenEvent(benchmark::State& state)
{
    QCoro::waitFor([](benchmark::State& st, const Fixture& f) -> QCoro::Task<> {
        for (auto _ : st)
            benchmark::DoNotOptimize(co_await sealAndOpenEvent(f));
    }(state, fixture()));
}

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
BENCHMARK(BM_SealAndOpenEvent)->Unit(benchmark::kMicrosecond);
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

// Alternating batches in thread CPU time; the median of the per-round ratios resists bursts
// of outside load.
void interleaved(Bench::Comparison& comparison, int rounds, int batch, const std::function<void()>& sealedBatch)
{
    BareRsa rsa(fixture().device);
    const auto cpu = [](auto&& work) {
        const double t0 = threadCpuSeconds();
        work();
        return threadCpuSeconds() - t0;
    };
    for (int r = 0; r < rounds; ++r) {
        double sealed = 0, bare = 0;
        Bench::alternate(r, [&] { sealed = cpu(sealedBatch); },
                         [&] {
                             bare = cpu([&] {
                                 for (int i = 0; i < batch; ++i)
                                     benchmark::DoNotOptimize(rsa.allFour());
                             });
                         });
        comparison.add(sealed, bare);
    }
}

} // namespace

// `--profile KIND COUNT` does COUNT of one kind of work (event, object or bare) and nothing
// else, for instruction counts that load does not change:
//   valgrind --tool=callgrind --toggle-collect='(anonymous namespace)::profiledWork*' \
//       build/bench/bench_crypto --profile event 100
// (the key pair is made outside the function counted).
[[gnu::noinline]] bool profiledWork(const Fixture& f, const std::string& kind, int count)
{
    if (kind == "event")
        QCoro::waitFor(sealAndOpenEventTimes(f, count));
    else if (kind == "object")
        QCoro::waitFor(sealAndOpenTimes(f, count));
    else {
        BareRsa rsa(f.device);
        for (int i = 0; i < count; ++i)
            if (!rsa.allFour())
                return false;
    }
    return true;
}

int profile(const std::string& kind, int count)
{
    if (kind != "event" && kind != "object" && kind != "bare") {
        std::fprintf(stderr, "--profile takes event, object or bare\n");
        return 2;
    }
    return profiledWork(fixture(), kind, count) ? 0 : 1;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--profile")
        return profile(argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (QCoro::waitFor(sealAndOpen(fixture())) != JsonUtil::parse(fixture().content)) {
        std::printf("the sealed object did not open to its content\n");
        return 1;
    }
    if (QCoro::waitFor(sealAndOpenEvent(fixture())).toJson() != fixture().event.toJson()) {
        std::printf("the sealed event did not open to itself\n");
        return 1;
    }
    constexpr int kRounds = 100, kBatch = 10;
    using Bench::Comparison;
    Comparison object("seal+open of a 1 KiB object vs bare RSA", Comparison::Goal::FasterThan, kRequiredRatio, kBatch,
                      "objects");
    Comparison event("seal+open of a file-transfer event vs bare RSA", Comparison::Goal::FasterThan, kRequiredRatio,
                     kBatch, "events");
    interleaved(object, kRounds, kBatch, [&] { QCoro::waitFor(sealAndOpenTimes(fixture(), kBatch)); });
    interleaved(event, kRounds, kBatch, [&] { QCoro::waitFor(sealAndOpenEventTimes(fixture(), kBatch)); });
    std::printf("\ninterleaved, thread CPU time, %d rounds of %d; the baseline is bare RSA sign+encrypt+decrypt+verify\n",
                kRounds, kBatch);
    object.print("sealed", "bare RSA");
    event.print("sealed", "bare RSA");
    return Bench::summarize({&object, &event}) ? 0 : 1;
}
