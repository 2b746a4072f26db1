/*
 * Every errno ends as a nonzero DOS error number: the full-medium test runs first, then the
 * switch, and what neither names becomes access denied, so no failure can pass for success.
 */
#include "platform/real_file_conditions.h"

#include <cerrno>

bool errno_means_medium_full(int error_number) {
  return error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG;
}

int file_condition_for_errno(int error_number) {
  // write_file asks the same predicate to turn a full medium into a short write, so both share one
  // list of errnos.
  if (errno_means_medium_full(error_number)) return condition_disk_full;
  switch (error_number) {
    case ENOENT:
      return condition_file_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
      return condition_path_not_found;
    case EMFILE:
    case ENFILE:
      return condition_too_many_open_files;
    case ENOMEM:
      return condition_insufficient_memory;
    case EROFS:
      return condition_write_protected;
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
      return condition_sharing_violation;
    case EIO:
      return condition_data_error;
    case ENXIO:
    case ENODEV:
      return condition_invalid_drive;
    case EBADF:
      return condition_invalid_handle;
    case EINVAL:
      return condition_invalid_data;
    default:  // EACCES, EPERM, EISDIR, ELOOP and everything else
      return condition_access_denied;
  }
}
