/*
 * Turns a failed set-up step into the start-failure dialog's headline and advice. The checks run
 * in order and the first one that matches wins: no data folder, a link to a missing journal, a
 * folder in the journal's place, a read-only file system, a file or folder that cannot be written,
 * and otherwise a damaged file. Every body quotes the error's message first, then the journal's
 * path. The filesystem is only inspected, never changed.
 */
#include "app/start_failure_text.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "shell/instance_lock.hpp"

namespace pellomar {
namespace fs = std::filesystem;

namespace {

// access() with W_OK is false for a missing path as well as a write-protected one.
bool writable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

}  // namespace

shell::StartFailure explain_setup_failure(const std::optional<fs::path>& data_dir, const Error& failed) {
  const std::string& error = failed.message;
  // Either way there is no folder to name, so the journal path is never built.
  if (!data_dir || failed.kind == ErrorKind::no_data_dir)
    return {"Pellomar не может найти папку для своих данных",
            fmt::format("{}\n\nУ учётной записи нет домашней папки или папки данных. Задайте HOME или XDG_DATA_HOME "
                        "и запустите программу снова.",
                        error)};
  const fs::path db = *data_dir / "diary.db";
  const std::string where = fmt::format("Файл: {}", db.string());
  const std::string headline = "Pellomar не может открыть журнал сделок";
  // Passing ec keeps the filesystem calls below from throwing; a failed check just reads as false.
  std::error_code ec;
  const auto link = fs::symlink_status(db, ec);
  // symlink_status looks at the link itself while exists follows it, so a link whose target is
  // gone matches here.
  if (fs::is_symlink(link) && !fs::exists(db, ec))
    return {headline, fmt::format("{}\n{}\n\nЭто ссылка на файл, которого нет. Верните файл, на который она "
                                  "указывает, или удалите ссылку: тогда программа создаст новый пустой журнал.",
                                  error, where)};
  if (fs::is_directory(db, ec))
    return {headline, fmt::format("{}\n{}\n\nНа месте журнала лежит папка. Переименуйте или перенесите её: тогда "
                                  "программа создаст новый пустой журнал.",
                                  error, where)};
  if (platform::on_read_only_file_system(*data_dir))
    return {headline, fmt::format("{}\n{}\n\n{}", error, where, shell::read_only_advice(*data_dir))};
  // When the journal does not exist, the exists() test fails and only the folder's writability
  // counts.
  if (failed.kind == ErrorKind::read_only || (fs::exists(db, ec) && !writable(db)) || !writable(*data_dir))
    return {headline, fmt::format("{}\n{}\n\nПрограмме нельзя писать в этот файл или в его папку {}. Разрешите "
                                  "запись и запустите программу снова. Файл оставлен как есть.",
                                  error, where, data_dir->string())};
  // Nothing else explains the failure, so the file is treated as damaged or not a journal.
  return {headline, fmt::format("{}\n{}\n\nФайл повреждён или не является журналом. Программа оставила его как есть. "
                                "Сохраните его копию, затем перенесите файл из этой папки или верните рабочую "
                                "копию из резервной: без него программа создаст новый пустой журнал.",
                                error, where)};
}

}  // namespace pellomar
