# The tail cutting on generated command lines against the rules written out
# plainly; a short run in the tests, a long one by hand:
#   launcher_tail_generated_test --count N --seed X
add_executable(launcher_tail_generated_test ${CMAKE_CURRENT_LIST_DIR}/tail_generated_test.cpp)
target_link_libraries(launcher_tail_generated_test PRIVATE launcher_tail program_options)
add_wine_test(launcher.tail_generated launcher_tail_generated_test CODEPAGES 1252 932 ARGS --count 200000 --seed 1)
