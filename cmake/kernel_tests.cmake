# Read by ctest once a directory's discovered tests are known: the tests that mount a file system
# or act as another user run one at a time with the other tests that share the kernel (loop
# disks, tracefs instances, the rig), so that `ctest -j` never runs two of them side by side.
# A name that is not a test of the directory is passed over.
set_tests_properties(
  end_to_end.the_readmes_fleet_commands_measure_disks_at_once_and_sum_them_up
  end_to_end.a_full_output_file_is_cut_back_to_its_last_whole_line
  end_to_end.a_test_file_prepared_by_another_user_is_refused_untouched
  end_to_end.a_reader_of_the_test_file_cannot_hold_a_run_back
  end_to_end.a_path_another_user_can_turn_is_refused_before_anything_is_written
  end_to_end.the_no_disk_note_stands_on_row_5_above_the_first_result
  real_file_records_test.a_read_only_place_refuses_the_write_pass
  PROPERTIES RESOURCE_LOCK shared_kernel)
