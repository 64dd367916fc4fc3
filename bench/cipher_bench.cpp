// AES-192-CBC (zero IV, no padding) over the same 64 MiB: CRijndael against
// OpenSSL's EVP cipher as it runs by default, and again in a child process
// started with OPENSSL_ia32cap masking AES-NI (and PCLMULQDQ), so the table
// cipher meets OpenSSL's software path. Prints throughputs and ratios.
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "rijndael.h"
#include "system/unique_fd.h"

// POSIX asks the program to declare environ itself; the child's environment is built from it.
extern char** environ;

namespace {

constexpr size_t kBytes = 64u << 20;
// 64 MiB is 67,108,864 bytes, which is 4,194,304 AES blocks of 16 bytes.
constexpr size_t kBlocks = kBytes / 16;
constexpr uint64_t kMinMeasureMs = 400;
constexpr const char* kSoftwareCap = "~0x200000200000000";

struct Rates {
    double encrypt_mib_s = 0;
    double decrypt_mib_s = 0;
};

// A 64-bit FNV-1a hash lets the child report its ciphertext in one line instead of sending 64 MiB
// back.
uint64_t fnv1a(const std::vector<uint8_t>& data) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : data) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

// Runs `op` over the whole buffer until enough time has passed; MiB/s.
double measure(const std::function<void()>& op) {
    // There are at least two timed runs after the warm-up, taking at least 400 ms in all.
    const TimedRuns t = run_timed(op, kMinMeasureMs, 2);
    // For example, 3 runs in 600 ms give 64 × 3 / 0.6 = 320 MiB/s.
    return (static_cast<double>(kBytes) * t.runs / (1024.0 * 1024.0)) / (t.elapsed_ms / 1000.0);
}

bool openssl_cbc(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, bool encrypt) {
    // A fresh context is made on each call, so its set-up counts inside each timed run.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    const uint8_t iv[16] = {};
    int n = 0, tail = 0;
    // With padding off, the final step adds nothing for whole blocks, so n plus tail must equal
    // the input length; 64 MiB still fits the int cast.
    return ctx &&
           EVP_CipherInit_ex(ctx.get(), EVP_aes_192_cbc(), nullptr, kSharedCipherKey.data(), iv,
                             encrypt ? 1 : 0) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
           EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
           EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) == 1 &&
           static_cast<size_t>(n + tail) == in.size();
}

// OpenSSL's rates on `plain`; its ciphertext's hash goes to *cipher_hash.
bool measure_openssl(const std::vector<uint8_t>& plain, Rates& rates, uint64_t& cipher_hash) {
    std::vector<uint8_t> cipher(kBytes), back(kBytes);
    bool ok = true;
    // op is evaluated before ok, so every run takes place and one failed run keeps ok false.
    rates.encrypt_mib_s = measure([&] { ok = openssl_cbc(plain, cipher, true) && ok; });
    rates.decrypt_mib_s = measure([&] { ok = openssl_cbc(cipher, back, false) && ok; });
    // The hash is taken from the last encryption, which is the same on every run because key, IV
    // and data do not change.
    cipher_hash = fnv1a(cipher);
    // The decrypted copy must match the plain text for the round trip to pass.
    return ok && back == plain;
}

bool measure_rijndael(const std::vector<uint8_t>& plain, Rates& rates, uint64_t& cipher_hash) {
    std::vector<uint8_t> cipher(kBytes), back(kBytes);
    CRijndael enc, dec;
    // Two objects hold one key schedule each, and both are expanded before timing starts.
    bool ok = enc.ExpandKey(kSharedCipherKey) && dec.ExpandDecryptKey(kSharedCipherKey);
    rates.encrypt_mib_s = measure([&] { ok = enc.EncryptCbc(plain, cipher, kBlocks) && ok; });
    rates.decrypt_mib_s = measure([&] { ok = dec.DecryptCbc(cipher, back, kBlocks) && ok; });
    cipher_hash = fnv1a(cipher);
    return ok && back == plain;
}

// Re-runs this program with OPENSSL_ia32cap set (it must be in the
// environment before OpenSSL initialises) and reads the child's figures.
bool measure_openssl_software(Rates& rates, uint64_t& cipher_hash) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child; the dup2 onto stdout makes a copy without that
    // flag, so the child keeps only its stdout.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    zelm::sys::UniqueFd read_end(fds[0]), write_end(fds[1]);

    std::vector<std::string> env_text;
    // Any inherited OPENSSL_ia32cap is left out, so the child sees only the value added below.
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "OPENSSL_ia32cap=", 16) != 0) env_text.emplace_back(*e);
    }
    env_text.push_back(std::string("OPENSSL_ia32cap=") + kSoftwareCap);
    std::vector<char*> envp;
    // envp points into env_text's strings, which must outlive posix_spawn.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    // /proc/self/exe re-runs this same binary on Linux; --openssl-only sends it into the branch of
    // main that prints one RESULT line.
    std::string self = "/proc/self/exe", arg0 = "cipher_bench", arg1 = "--openssl-only";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    // The parent's write end is closed so that read sees end of file once the child exits;
    // otherwise the loop below would wait forever.
    write_end.reset();

    std::string output;
    char buf[256];
    ssize_t n;
    while ((n = ::read(read_end.get(), buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child whose round trip failed returns 1, which fails here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    unsigned long long hash = 0;
    // This parses the line the child prints, and all three fields must be present.
    if (std::sscanf(output.c_str(), "RESULT %lf %lf %llx", &rates.encrypt_mib_s, &rates.decrypt_mib_s,
                    &hash) != 3)
        return false;
    cipher_hash = hash;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The data is built in both parent and child from the fixed seed, so each process encrypts the
    // same bytes and the hashes can be compared.
    const std::vector<uint8_t> plain = xorshift_bytes(kBytes);

    if (argc > 1 && std::strcmp(argv[1], "--openssl-only") == 0) {
        Rates r;
        uint64_t hash = 0;
        if (!measure_openssl(plain, r, hash)) return 1;
        std::printf("RESULT %.1f %.1f %llx\n", r.encrypt_mib_s, r.decrypt_mib_s,
                    static_cast<unsigned long long>(hash));
        return 0;
    }

    Rates ours, ossl, soft;
    uint64_t h_ours = 0, h_ossl = 0, h_soft = 0;
    if (!measure_rijndael(plain, ours, h_ours)) {
        std::fprintf(stderr, "CRijndael round trip failed\n");
        return 1;
    }
    if (!measure_openssl(plain, ossl, h_ossl)) {
        std::fprintf(stderr, "OpenSSL round trip failed\n");
        return 1;
    }
    if (!measure_openssl_software(soft, h_soft)) {
        std::fprintf(stderr, "OpenSSL software-path child failed\n");
        return 1;
    }
    // Equal hashes show that all three implementations turned the same data into the same
    // ciphertext.
    if (h_ours != h_ossl || h_ours != h_soft) {
        std::fprintf(stderr, "ciphertexts differ between implementations\n");
        return 1;
    }

    std::printf("AES-192-CBC, zero IV, %zu MiB, shared key (ciphertexts identical)\n", kBytes >> 20);
    std::printf("%-42s %14s %14s\n", "", "encrypt MiB/s", "decrypt MiB/s");
    auto row = [](const char* name, const Rates& r) {
        std::printf("%-42s %14.1f %14.1f\n", name, r.encrypt_mib_s, r.decrypt_mib_s);
    };
    row("CRijndael (T-tables)", ours);
    row("OpenSSL EVP (default)", ossl);
    row("OpenSSL EVP (OPENSSL_ia32cap AES-NI off)", soft);
    std::printf("ratio OpenSSL default  / CRijndael: encrypt %.2fx, decrypt %.2fx\n",
                ossl.encrypt_mib_s / ours.encrypt_mib_s, ossl.decrypt_mib_s / ours.decrypt_mib_s);
    const double re = soft.encrypt_mib_s / ours.encrypt_mib_s;
    const double rd = soft.decrypt_mib_s / ours.decrypt_mib_s;
    std::printf("ratio OpenSSL software / CRijndael: encrypt %.2fx, decrypt %.2fx\n", re, rd);
    // For example, software at 400 MiB/s against CRijndael at 250 MiB/s is 1.60x, which meets the
    // target; encrypt and decrypt must both meet it.
    std::printf("target (software ratio <= 2.00x): %s\n", (re <= 2.0 && rd <= 2.0) ? "met" : "not met");
    return 0;
}
