#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "cpp/support/call_command.hpp"
#include "cpp/support/temp_dir.hpp"
#include "fakes/fake_exchange.hpp"
#include "fakes/test_cert.hpp"
#include "platform/atomic_file.hpp"

namespace pellomar::sync {
namespace {

class SyncCommands : public ::testing::Test {
 protected:
  SyncCommands() {
    app_.settings_.binance_futures_rest = fake_.base_url();
    app_.settings_.bybit_rest = fake_.base_url();
    app_.settings_.extra_ca_file = test::write_test_ca(dir_.path()).string();
    fake_.add_account("PAGE-KEY", "PAGE-SECRET-123");
  }
  std::shared_ptr<test::RecordingReply> call(const std::string& name, const nlohmann::json& args) {
    auto reply = test::call_command(app_, name, args.dump());
    EXPECT_TRUE(reply->wait(std::chrono::seconds(20))) << name;
    return reply;
  }
  test::TempDir dir_;
  test::FakeApp app_{dir_.path()};
  test::FakeExchange fake_{test::FakeExchange::Tls::Trusted};
};

// What the settings dialog learns of keys it cannot use: which exchanges'
// entries did not open, a file that is no key store, a file it cannot read.
TEST_F(SyncCommands, UnopenedKeysAreNamed) {
  auto unopened = [&] { return call("get_unopened_keys", nlohmann::json::object())->value(); };
  const nlohmann::json nothing = {{"exchanges", nlohmann::json::array()}, {"unreadable", false}};
  EXPECT_EQ(unopened(), nothing) << "no file yet";
  ASSERT_TRUE(call("save_exchange_keys", {{"exchange", "binance"}, {"apiKey", "k"}, {"apiSecret", "s"}})->ok());
  EXPECT_EQ(unopened(), nothing);
  // Sealed under another key file.
  std::ofstream(dir_ / "secret.key", std::ios::trunc) << std::string(32, 'z');
  EXPECT_EQ(unopened(), (nlohmann::json{{"exchanges", {"binance"}}, {"unreadable", false}}));
  std::ofstream(dir_ / "keys.json", std::ios::trunc) << "not a store";
  EXPECT_EQ(unopened(), (nlohmann::json{{"exchanges", nlohmann::json::array()}, {"unreadable", true}}));
  std::filesystem::remove(dir_ / "keys.json");
  std::filesystem::create_directory(dir_ / "keys.json");
  auto folder = unopened();
  EXPECT_TRUE(folder.contains("error")) << folder.dump();
  EXPECT_EQ(folder["exchanges"], nlohmann::json::array());
}

TEST_F(SyncCommands, KeysAreStoredShownWithoutSecretsAndTested) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto saved = call("save_exchange_keys",
                    {{"exchange", "binance"}, {"apiKey", "PAGE-KEY"}, {"apiSecret", "PAGE-SECRET-123"}});
  auto saved_null = call("save_exchange_keys", {{"exchange", "bybit"},
                                                {"apiKey", "PAGE-KEY"},
                                                {"apiSecret", "PAGE-SECRET-123"},
                                                {"passphrase", nullptr}});
  auto saved_okx = call("save_exchange_keys", {{"exchange", "okx"},
                                               {"apiKey", "OKX-KEY"},
                                               {"apiSecret", "OKX-SECRET-456"},
                                               {"passphrase", "OKX-PASS-789"}});
  auto shown = call("get_exchange_keys", {{"exchange", "binance"}});
  auto shown_okx = call("get_exchange_keys", {{"exchange", "okx"}});
  auto missing = call("get_exchange_keys", {{"exchange", "Binance"}});
  auto no_arg = call("get_exchange_keys", nlohmann::json::object());
  auto tested = call("test_exchange_connection", {{"exchange", "binance"}});
  auto tested_bybit = call("test_exchange_connection", {{"exchange", "bybit"}});
  auto tested_okx = call("test_exchange_connection", {{"exchange", "okx"}});
  const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(saved->ok());
  EXPECT_EQ(saved->value(), nullptr);
  EXPECT_TRUE(saved_null->ok());
  EXPECT_TRUE(saved_okx->ok());
  ASSERT_TRUE(shown->ok());
  EXPECT_EQ(shown->value().dump(), R"({"api_key":"PAGE-KEY","api_secret":"","passphrase":null})");
  EXPECT_EQ(shown_okx->value().dump(), R"({"api_key":"OKX-KEY","api_secret":"","passphrase":""})");
  EXPECT_TRUE(missing->ok());
  EXPECT_EQ(missing->value(), nullptr);
  EXPECT_FALSE(no_arg->ok());
  EXPECT_EQ(tested->value(), "Binance: подключение успешно");
  EXPECT_EQ(tested_bybit->value(), "Bybit: подключение успешно");
  EXPECT_EQ(tested_okx->error(), "Неизвестная биржа");

  std::error_code ec;
  const std::string file = platform::read_file(dir_ / "keys.json", ec).value_or("");
  for (const char* secret : {"PAGE-SECRET-123", "OKX-SECRET-456", "OKX-PASS-789"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  }
}

TEST_F(SyncCommands, PasswordLifecycle) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto before = call("is_password_set", nlohmann::json::object());
  auto wrong_before = call("verify_password", {{"password", "пароль"}});
  auto created = call("create_password", {{"password", "пароль"}});
  auto again = call("create_password", {{"password", "другой"}});
  auto after = call("is_password_set", nlohmann::json::object());
  auto right = call("verify_password", {{"password", "пароль"}});
  auto wrong = call("verify_password", {{"password", "Пароль"}});
  auto bad_change = call("change_password", {{"oldPass", "x"}, {"newPass", "abc"}});
  auto changed = call("change_password", {{"oldPass", "пароль"}, {"newPass", "новый-пароль"}});
  auto now = call("verify_password", {{"password", "новый-пароль"}});
  const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(before->value(), false);
  EXPECT_EQ(wrong_before->value(), false);
  EXPECT_TRUE(created->ok());
  EXPECT_EQ(created->value(), nullptr);
  EXPECT_EQ(again->error(), "Пароль уже установлен");
  EXPECT_EQ(after->value(), true);
  EXPECT_EQ(right->value(), true);
  EXPECT_EQ(wrong->value(), false);
  EXPECT_EQ(bad_change->error(), "Неверный старый пароль");
  EXPECT_TRUE(changed->ok());
  EXPECT_EQ(now->value(), true);
  std::error_code ec;
  const std::string file = platform::read_file(dir_ / "password.hash", ec).value_or("");
  ASSERT_EQ(file.size(), 53u);
  EXPECT_EQ(file.substr(0, 5), std::string("\x01\xc0\x27\x09\x00", 5));  // 600000 iterations
  EXPECT_EQ(out.find("пароль"), std::string::npos);
}

// A password file the program cannot use says so, naming the file and what
// to do, in each of the three calls the lock screen and the settings make; a
// wrong password against a sound file is still just false.
TEST_F(SyncCommands, AnUnusablePasswordFileIsNamed) {
  const auto file = dir_ / "password.hash";
  ASSERT_TRUE(call("create_password", {{"password", "пароль"}})->ok());
  std::error_code ec;
  const std::string good = platform::read_file(file, ec).value_or("");
  ASSERT_EQ(good.size(), 53u);
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* says;
  };
  const Case cases[] = {
      {"cut to 30 bytes", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << good.substr(0, 30); },
       "повреждён"},
      {"empty", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc); }, "повреждён"},
      {"another form", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << "" + good.substr(1); },
       "повреждён"},
      {"a folder", [&] {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       },
       "папка"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    auto verified = call("verify_password", {{"password", "пароль"}});
    auto created = call("create_password", {{"password", "новый-пароль"}});
    auto changed = call("change_password", {{"oldPass", "пароль"}, {"newPass", "новый-пароль"}});
    for (const auto* reply : {verified.get(), created.get(), changed.get()}) {
      ASSERT_FALSE(reply->ok()) << reply->value().dump();
      EXPECT_NE(reply->error().find(file.string()), std::string::npos) << reply->error();
      EXPECT_NE(reply->error().find(c.says), std::string::npos) << reply->error();
      EXPECT_NE(reply->error().find("Ключи бирж"), std::string::npos) << reply->error();
    }
    EXPECT_EQ(call("is_password_set", nlohmann::json::object())->value(), true);
    std::filesystem::remove_all(file);
  }
  // A sound file with another hash is a wrong password, nothing more.
  std::string other = good;
  other[40] = static_cast<char>(other[40] ^ 1);
  std::ofstream(file, std::ios::binary) << other;
  EXPECT_EQ(call("verify_password", {{"password", "пароль"}})->value(), false);
}

TEST_F(SyncCommands, WithoutADataFolder) {
  test::FakeApp homeless;
  auto run = [&](const std::string& name, const nlohmann::json& args) {
    auto reply = test::call_command(homeless, name, args.dump());
    reply->wait();
    return reply;
  };
  EXPECT_EQ(run("is_password_set", nlohmann::json::object())->value(), false);
  EXPECT_EQ(run("verify_password", {{"password", "abcd"}})->value(), false);
  EXPECT_EQ(run("create_password", {{"password", "abcd"}})->error(), "no home folder");
  EXPECT_EQ(run("get_exchange_keys", {{"exchange", "binance"}})->value(), nullptr);
  EXPECT_EQ(run("save_exchange_keys", {{"exchange", "b"}, {"apiKey", "k"}, {"apiSecret", "s"}})->error(),
            "no home folder");
  EXPECT_EQ(run("test_exchange_connection", {{"exchange", "binance"}})->error(), "Ключи не найдены");
}

}  // namespace
}  // namespace pellomar::sync
