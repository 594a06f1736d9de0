// The backend over HTTPS, and the game's client on an https:// address.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "client_fixture.h"

namespace kravo::testing {
namespace {

// A throwaway certificate for 127.0.0.1, signed by its own key.
void WriteSelfSigned(const std::filesystem::path& certFile, const std::filesystem::path& keyFile) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    // A failed ASSERT returns from this function only, which is why it returns void; the calling
    // test itself goes on.
    ASSERT_NE(key, nullptr);
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago, so a slight difference between clocks does not make it not yet
    // valid, and for one day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs. The name belongs
    // to cert and is not freed here.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // A client that connects to an IP address checks it against the alternative names, so the
    // common name alone is not enough. CA:TRUE lets the same file serve as the trusted root.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        ASSERT_NE(ext, nullptr);
        // The certificate takes its own copy, so ext is still ours to free.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Comes last because the signature covers the names, dates, key and extensions; a later change
    // would break it.
    ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
    FILE* c = std::fopen(certFile.c_str(), "w");
    PEM_write_X509(c, cert);
    std::fclose(c);
    FILE* k = std::fopen(keyFile.c_str(), "w");
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST(BackendTls, TheGameLogsInOverHttpsAndPlainHttpIsNotServed) {
    auto folder = FreshFolder("tls");
    WriteSelfSigned(folder / "cert.pem", folder / "key.pem");
    backend::BackendConfig config;
    config.TlsCertFile = (folder / "cert.pem").string();
    config.TlsKeyFile = (folder / "key.pem").string();
    ServerFixture server(config);
    ASSERT_EQ(server.Url().rfind("https://", 0), 0u) << server.Url();
    ::setenv("KRAVO_BACKEND_CA", (folder / "cert.pem").c_str(), 1);
    std::filesystem::create_directories(folder / "device");
    {
        // The inner scope ends the client before the CA variable is removed.
        TestClient c(server.Url(), folder / "device");
        ASSERT_TRUE(c.Connect());
        EXPECT_TRUE(c.Server->IsLoggedIn());
        server.Service().PushEvent(c.Server->GamerId, "private", "over tls");
        LogCapture log;
        ASSERT_TRUE(c.StepUntil([&] { return log.Has("Event -› over tls"); }));
    }
    ::unsetenv("KRAVO_BACKEND_CA");
    // Without trusting the certificate the client refuses the server.
    httplib::Client untrusted(server.Url());
    // A failed handshake gives no response at all, so the result itself is false.
    EXPECT_FALSE(untrusted.Get("/v1/health"));
    // Plain HTTP on the TLS port gets no answer.
    httplib::Client plain("http://127.0.0.1:" + std::to_string(server.Service().Port()));
    plain.set_read_timeout(5);
    auto r = plain.Get("/v1/health");
    // Both a dropped connection and an error answer are fine; only a served page is not.
    EXPECT_TRUE(!r || r->status != 200);
    // A missing key file is a clear start error.
    backend::BackendConfig bad = config;
    bad.TlsKeyFile = (folder / "none.pem").string();
    // Its own database path, since the first server is still running.
    bad.DbPath = (folder / "bad.db").string();
    backend::BackendService service(bad);
    std::string error;
    EXPECT_FALSE(service.Start(&error));
    EXPECT_NE(error.find("TLS"), std::string::npos) << error;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace kravo::testing
