# Compiles a resource script with windres and embeds the result in a target.
function(remvex_add_resources target rc_file)
endfunction()
