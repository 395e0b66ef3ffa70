#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/system.h"

namespace platform {

void forgo_real_time() {
  // Without the capability, a real-time class takes a real-time priority limit above 0.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_RTPRIO, &none);
  // The capability goes from this thread, from what it may give the programs it executes (as
  // root, they would get it back from the bounding set) and from what they inherit. Without
  // privileges the bounding set stays as it is, and holds nothing such a program could use.
  ::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_SYS_NICE, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  const unsigned word = CAP_TO_INDEX(CAP_SYS_NICE);
  const unsigned bit = CAP_TO_MASK(CAP_SYS_NICE);
  if (((data[word].effective | data[word].permitted | data[word].inheritable) & bit) == 0) return;
  data[word].effective &= ~bit;
  data[word].permitted &= ~bit;
  data[word].inheritable &= ~bit;
  ::syscall(SYS_capset, &header, data);
}

}  // namespace platform
