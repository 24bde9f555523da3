// Bulk job expansion and the delay queue: the bulk threads turn each job folder of the bulk
// queue into ordinary queue files, paced so an expansion folder never floods; the delay
// thread moves scheduled files into the live queue once their minute has come.
//
// Subtle: a job's progress is its remaining ".BLK" files. One is deleted only after all its
// lines were written, and a stop is honoured only between ".BLK" files, so a job stopped by a
// shutdown resumes where it stopped and writes each recipient once.
#pragma once

// Thread entries started by main: three bulk threads, one delay thread. Each runs a pass
// once a second until the stop flag.
void ThreadProcessBulkQ(void* argument);
void ThreadProcessDelayQ(void* argument);

// One walk over the bulk queue: every job folder with a ".BLK" file that is due and not held
// by another expander is expanded as far as it can be now. Safe to run on several threads.
void ProcessBulkQueuePass();

// One walk over the delay folder of the outbound queue: every time folder whose minute has
// come is released into the live queue and removed once empty. One caller at a time.
void ProcessDelayQueuePass();
