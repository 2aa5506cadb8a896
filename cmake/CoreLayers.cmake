# SPDX-License-Identifier: GPL-3.0-or-later
# The core's folders below src/core and what each may include besides itself, lowest first. The
# engine is the ten subsystem folders from base to run; lang, store and update sit beside it. Read by
# the build (the sources of each folder, the engine's one test program) and by CheckCoreLayers.cmake.
#   lang      the translation table, L and LN                               (nothing)
#   base      small utilities: Expected, Uuid, names, UTF-8, byte counts    (lang)
#   fs        the file-system seam, descriptors, folder chains, drives      (base)
#   job       a job, a run's report and errors, the marker, the run's hooks (fs)
#   walk      the tree walk and its read-ahead                              (fs)
#   leaveout  what a job leaves out, and its preview                        (job, walk)
#   versions  the older versions kept beside the copy                       (job, walk)
#   mirror    removing what the source no longer has, the Trash             (versions, leaveout)
#   copy      the copy pass and its threads                                 (mirror)
#   restore   reading copies and versions back                              (mirror)
#   run       one backup from its checks to its clean-up                    (copy)
#   store     the job list and the run history on disk                      (job)
#   update    the update feed and its signature                             (store)
# A folder may include what the folders it stands on may include: each list below is whole.
set(VEK_ENGINE_FOLDERS base fs job walk leaveout versions mirror copy restore run)
set(VEK_CORE_FOLDERS lang ${VEK_ENGINE_FOLDERS} store update)

set(vek_core_allowed_lang "")
set(vek_core_allowed_base lang)
set(vek_core_allowed_fs lang base)
set(vek_core_allowed_job lang base fs)
set(vek_core_allowed_walk lang base fs)
set(vek_core_allowed_leaveout lang base fs job walk)
set(vek_core_allowed_versions lang base fs job walk)
set(vek_core_allowed_mirror lang base fs job walk leaveout versions)
set(vek_core_allowed_copy lang base fs job walk leaveout versions mirror)
set(vek_core_allowed_restore lang base fs job walk leaveout versions mirror)
set(vek_core_allowed_run lang base fs job walk leaveout versions mirror copy)
set(vek_core_allowed_store lang base fs job)
set(vek_core_allowed_update lang base fs job store)
