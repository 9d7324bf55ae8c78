# bench.<name>: one benchmark in its short mode.
function(short_bench name)
  cmake_parse_arguments(arg "WINDOW" "DIR" "COMMAND" ${ARGN})
  if(NOT arg_DIR)
    set(arg_DIR ${PROJECT_SOURCE_DIR})
  endif()
  add_test(NAME bench.${name} COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_DIR})
  set_tests_properties(bench.${name} PROPERTIES LABELS bench TIMEOUT 600
    ENVIRONMENT "PELLOMAR_SMOKE=$<TARGET_FILE:pellomar-smoke>;PELLOMAR_TESTHOST=$<TARGET_FILE:pellomar-testhost>")
  # The real window takes about a core: one at a time beside the smoke tests.
  if(arg_WINDOW)
    set_tests_properties(bench.${name} PROPERTIES RESOURCE_LOCK desktop COST 100)
  endif()
endfunction()

# The back-end's programs: the least time each case allows. Where the cases
# run a fixed count or time on a large fixture, a lighter case of the same
# program stands for them.
set(short_filter_aggregation "BM_MatchBinanceFunding")
set(short_filter_journal "BM_GetTrades/")
set(short_filter_account_sync "BM_SyncBybitRepeat")
foreach(src ${BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  set(filter "")
  if(DEFINED short_filter_${name})
    set(filter "--benchmark_filter=${short_filter_${name}}")
  endif()
  short_bench(${name} COMMAND $<TARGET_FILE:bench_${name}> --benchmark_min_time=0.001 ${filter})
endforeach()

set(node ${NODE_EXECUTABLE})
set(testhost $<TARGET_FILE:pellomar-testhost>)
# The page in Chromium.
short_bench(page.chart DIR ${PROJECT_SOURCE_DIR}/bench/page COMMAND ${CMAKE_COMMAND} -E env BENCH_SIZES=500
  ${node} chart-bench.js --reps 1 --rounds 1 --cold 1 --pan-frames 10 --idle-seconds 1)
short_bench(page.diary COMMAND ${node} bench/page/diary-bench.js --trades 300 --cached 100 --reps 1)
short_bench(page.journal COMMAND ${node} bench/page/journal-bench.js --sizes 300)
short_bench(page.draw COMMAND ${node} bench/page/draw-bench.js --frames 10 --rounds 1)
short_bench(page.harness_reply COMMAND ${node} bench/page/harness-reply.js --rounds 1)
short_bench(page.screener COMMAND ${node} bench/page/screener-bench.js --seconds 1 --page-runs 1 --soak-minutes 0)
short_bench(page.signals COMMAND ${node} bench/page/signals-bench.js --runs 1)
short_bench(page.trade_view COMMAND ${node} bench/page/trade-view-bench.js --reps 1 --frames 10)
short_bench(page.case_cost COMMAND ${node} bench/page/case-cost.js --rounds 1 --cases 1)
# The shipped window and the test host's bridge.
short_bench(page.webkit_quota WINDOW COMMAND ${node} bench/page/webkit-quota.js)
short_bench(app.idle WINDOW COMMAND ${node} bench/app/idle.js --settle 1 --hold 1 --runs 1)
short_bench(app.live WINDOW COMMAND ${node} bench/app/live.js --settle 1 --hold 1 --short 1)
short_bench(app.memory WINDOW COMMAND ${node} bench/app/memory.js --settle 1 --hold 1)
short_bench(app.startup WINDOW COMMAND ${node} bench/app/startup.js --runs 1)
short_bench(app.journal WINDOW COMMAND ${node} bench/app/journal.js --sizes 300)
short_bench(app.chart_cold WINDOW COMMAND ${node} bench/app/chart_cold.js --runs 1 --candles 500)
short_bench(shell_bridge WINDOW COMMAND ${node} bench/shell_bridge.js)
short_bench(unread_replies_memory COMMAND ${node} --experimental-websocket bench/unread_replies_memory.js ${testhost})
short_bench(update_download_memory COMMAND ${node} --experimental-websocket bench/update_download_memory.js ${testhost})
