#pragma once
// Every instruction the decoder knows, one entry per instruction and format:
//   X(id, mnemonic, operand layout, classification flags)
// The enumeration, the mnemonic table and the classification table are all
// expanded from this one list, so they cannot drift apart. The order is the
// numeric order of the ids; `invalid` must stay first.

// clang-format off
#define PELLARIN_MIPS_INSTRUCTIONS(X)                                                  \
    X(invalid,   ".word",     none,         0)                                         \
    X(nop,       "nop",       none,         0)                                         \
    /* SPECIAL */                                                                      \
    X(sll,       "sll",       d_t_sa,       WD)                                        \
    X(srl,       "srl",       d_t_sa,       WD)                                        \
    X(sra,       "sra",       d_t_sa,       WD)                                        \
    X(sllv,      "sllv",      d_t_s,        WD)                                        \
    X(srlv,      "srlv",      d_t_s,        WD)                                        \
    X(srav,      "srav",      d_t_s,        WD)                                        \
    X(jr,        "jr",        s,            JUMP | DS)                                 \
    X(jalr,      "jalr",      jalr,         JUMP | DS | WD)                            \
    X(syscall,   "syscall",   syscall_code, 0)                                         \
    X(break_,    "break",     break_code,   0)                                         \
    X(sync,      "sync",      none,         0)                                         \
    X(mfhi,      "mfhi",      d,            WD)                                        \
    X(mthi,      "mthi",      s,            0)                                         \
    X(mflo,      "mflo",      d,            WD)                                        \
    X(mtlo,      "mtlo",      s,            0)                                         \
    X(dsllv,     "dsllv",     d_t_s,        WD)                                        \
    X(dsrlv,     "dsrlv",     d_t_s,        WD)                                        \
    X(dsrav,     "dsrav",     d_t_s,        WD)                                        \
    X(mult,      "mult",      s_t,          0)                                         \
    X(multu,     "multu",     s_t,          0)                                         \
    X(div,       "div",       s_t,          0)                                         \
    X(divu,      "divu",      s_t,          0)                                         \
    X(dmult,     "dmult",     s_t,          0)                                         \
    X(dmultu,    "dmultu",    s_t,          0)                                         \
    X(ddiv,      "ddiv",      s_t,          0)                                         \
    X(ddivu,     "ddivu",     s_t,          0)                                         \
    X(add,       "add",       d_s_t,        WD)                                        \
    X(addu,      "addu",      d_s_t,        WD)                                        \
    X(sub,       "sub",       d_s_t,        WD)                                        \
    X(subu,      "subu",      d_s_t,        WD)                                        \
    X(and_,      "and",       d_s_t,        WD)                                        \
    X(or_,       "or",        d_s_t,        WD)                                        \
    X(xor_,      "xor",       d_s_t,        WD)                                        \
    X(nor,       "nor",       d_s_t,        WD)                                        \
    X(slt,       "slt",       d_s_t,        WD)                                        \
    X(sltu,      "sltu",      d_s_t,        WD)                                        \
    X(dadd,      "dadd",      d_s_t,        WD)                                        \
    X(daddu,     "daddu",     d_s_t,        WD)                                        \
    X(dsub,      "dsub",      d_s_t,        WD)                                        \
    X(dsubu,     "dsubu",     d_s_t,        WD)                                        \
    X(tge,       "tge",       s_t_code,     0)                                         \
    X(tgeu,      "tgeu",      s_t_code,     0)                                         \
    X(tlt,       "tlt",       s_t_code,     0)                                         \
    X(tltu,      "tltu",      s_t_code,     0)                                         \
    X(teq,       "teq",       s_t_code,     0)                                         \
    X(tne,       "tne",       s_t_code,     0)                                         \
    X(dsll,      "dsll",      d_t_sa,       WD)                                        \
    X(dsrl,      "dsrl",      d_t_sa,       WD)                                        \
    X(dsra,      "dsra",      d_t_sa,       WD)                                        \
    X(dsll32,    "dsll32",    d_t_sa,       WD)                                        \
    X(dsrl32,    "dsrl32",    d_t_sa,       WD)                                        \
    X(dsra32,    "dsra32",    d_t_sa,       WD)                                        \
    /* REGIMM */                                                                       \
    X(bltz,      "bltz",      s_branch,     BR | DS)                                   \
    X(bgez,      "bgez",      s_branch,     BR | DS)                                   \
    X(bltzl,     "bltzl",     s_branch,     BR | DS | LIKELY)                          \
    X(bgezl,     "bgezl",     s_branch,     BR | DS | LIKELY)                          \
    X(tgei,      "tgei",      s_simm,       0)                                         \
    X(tgeiu,     "tgeiu",     s_simm,       0)                                         \
    X(tlti,      "tlti",      s_simm,       0)                                         \
    X(tltiu,     "tltiu",     s_simm,       0)                                         \
    X(teqi,      "teqi",      s_simm,       0)                                         \
    X(tnei,      "tnei",      s_simm,       0)                                         \
    X(bltzal,    "bltzal",    s_branch,     BR | DS | LINK)                            \
    X(bgezal,    "bgezal",    s_branch,     BR | DS | LINK)                            \
    X(bltzall,   "bltzall",   s_branch,     BR | DS | LINK | LIKELY)                   \
    X(bgezall,   "bgezall",   s_branch,     BR | DS | LINK | LIKELY)                   \
    /* primary opcodes */                                                              \
    X(j,         "j",         jump,         JUMP | DS)                                 \
    X(jal,       "jal",       jump,         JUMP | DS | LINK)                          \
    X(beq,       "beq",       s_t_branch,   BR | DS)                                   \
    X(bne,       "bne",       s_t_branch,   BR | DS)                                   \
    X(blez,      "blez",      s_branch,     BR | DS)                                   \
    X(bgtz,      "bgtz",      s_branch,     BR | DS)                                   \
    X(addi,      "addi",      t_s_simm,     WT)                                        \
    X(addiu,     "addiu",     t_s_simm,     WT)                                        \
    X(slti,      "slti",      t_s_simm,     WT)                                        \
    X(sltiu,     "sltiu",     t_s_simm,     WT)                                        \
    X(andi,      "andi",      t_s_uimm,     WT)                                        \
    X(ori,       "ori",       t_s_uimm,     WT)                                        \
    X(xori,      "xori",      t_s_uimm,     WT)                                        \
    X(lui,       "lui",       t_uimm,       WT)                                        \
    X(beql,      "beql",      s_t_branch,   BR | DS | LIKELY)                          \
    X(bnel,      "bnel",      s_t_branch,   BR | DS | LIKELY)                          \
    X(blezl,     "blezl",     s_branch,     BR | DS | LIKELY)                          \
    X(bgtzl,     "bgtzl",     s_branch,     BR | DS | LIKELY)                          \
    X(daddi,     "daddi",     t_s_simm,     WT)                                        \
    X(daddiu,    "daddiu",    t_s_simm,     WT)                                        \
    X(ldl,       "ldl",       t_mem,        WT)                                        \
    X(ldr,       "ldr",       t_mem,        WT)                                        \
    X(lb,        "lb",        t_mem,        WT)                                        \
    X(lh,        "lh",        t_mem,        WT)                                        \
    X(lwl,       "lwl",       t_mem,        WT)                                        \
    X(lw,        "lw",        t_mem,        WT)                                        \
    X(lbu,       "lbu",       t_mem,        WT)                                        \
    X(lhu,       "lhu",       t_mem,        WT)                                        \
    X(lwr,       "lwr",       t_mem,        WT)                                        \
    X(lwu,       "lwu",       t_mem,        WT)                                        \
    X(sb,        "sb",        t_mem,        0)                                         \
    X(sh,        "sh",        t_mem,        0)                                         \
    X(swl,       "swl",       t_mem,        0)                                         \
    X(sw,        "sw",        t_mem,        0)                                         \
    X(sdl,       "sdl",       t_mem,        0)                                         \
    X(sdr,       "sdr",       t_mem,        0)                                         \
    X(swr,       "swr",       t_mem,        0)                                         \
    X(cache,     "cache",     cache_mem,    0)                                         \
    X(ll,        "ll",        t_mem,        WT)                                        \
    X(lwc1,      "lwc1",      ft_mem,       0)                                         \
    X(lwc2,      "lwc2",      cop_mem,      0)                                         \
    X(lld,       "lld",       t_mem,        WT)                                        \
    X(ldc1,      "ldc1",      ft_mem,       0)                                         \
    X(ldc2,      "ldc2",      cop_mem,      0)                                         \
    X(ld,        "ld",        t_mem,        WT)                                        \
    X(sc,        "sc",        t_mem,        WT)                                        \
    X(swc1,      "swc1",      ft_mem,       0)                                         \
    X(swc2,      "swc2",      cop_mem,      0)                                         \
    X(scd,       "scd",       t_mem,        WT)                                        \
    X(sdc1,      "sdc1",      ft_mem,       0)                                         \
    X(sdc2,      "sdc2",      cop_mem,      0)                                         \
    X(sd,        "sd",        t_mem,        0)                                         \
    /* coprocessor 0 */                                                                \
    X(mfc0,      "mfc0",      t_copreg,     WT)                                        \
    X(dmfc0,     "dmfc0",     t_copreg,     WT)                                        \
    X(cfc0,      "cfc0",      t_copreg,     WT)                                        \
    X(mtc0,      "mtc0",      t_copreg,     0)                                         \
    X(dmtc0,     "dmtc0",     t_copreg,     0)                                         \
    X(ctc0,      "ctc0",      t_copreg,     0)                                         \
    X(bc0f,      "bc0f",      branch,       BR | DS)                                   \
    X(bc0t,      "bc0t",      branch,       BR | DS)                                   \
    X(bc0fl,     "bc0fl",     branch,       BR | DS | LIKELY)                          \
    X(bc0tl,     "bc0tl",     branch,       BR | DS | LIKELY)                          \
    X(tlbr,      "tlbr",      none,         0)                                         \
    X(tlbwi,     "tlbwi",     none,         0)                                         \
    X(tlbwr,     "tlbwr",     none,         0)                                         \
    X(tlbp,      "tlbp",      none,         0)                                         \
    X(eret,      "eret",      none,         0)                                         \
    /* coprocessor 1: moves and branches */                                            \
    X(mfc1,      "mfc1",      t_fs,         WT)                                        \
    X(dmfc1,     "dmfc1",     t_fs,         WT)                                        \
    X(cfc1,      "cfc1",      t_fcr,        WT)                                        \
    X(mtc1,      "mtc1",      t_fs,         0)                                         \
    X(dmtc1,     "dmtc1",     t_fs,         0)                                         \
    X(ctc1,      "ctc1",      t_fcr,        0)                                         \
    X(bc1f,      "bc1f",      branch,       BR | DS)                                   \
    X(bc1t,      "bc1t",      branch,       BR | DS)                                   \
    X(bc1fl,     "bc1fl",     branch,       BR | DS | LIKELY)                          \
    X(bc1tl,     "bc1tl",     branch,       BR | DS | LIKELY)                          \
    /* coprocessor 1: single */                                                        \
    X(add_s,     "add.s",     fd_fs_ft,     0)                                         \
    X(sub_s,     "sub.s",     fd_fs_ft,     0)                                         \
    X(mul_s,     "mul.s",     fd_fs_ft,     0)                                         \
    X(div_s,     "div.s",     fd_fs_ft,     0)                                         \
    X(sqrt_s,    "sqrt.s",    fd_fs,        0)                                         \
    X(abs_s,     "abs.s",     fd_fs,        0)                                         \
    X(mov_s,     "mov.s",     fd_fs,        0)                                         \
    X(neg_s,     "neg.s",     fd_fs,        0)                                         \
    X(round_l_s, "round.l.s", fd_fs,        0)                                         \
    X(trunc_l_s, "trunc.l.s", fd_fs,        0)                                         \
    X(ceil_l_s,  "ceil.l.s",  fd_fs,        0)                                         \
    X(floor_l_s, "floor.l.s", fd_fs,        0)                                         \
    X(round_w_s, "round.w.s", fd_fs,        0)                                         \
    X(trunc_w_s, "trunc.w.s", fd_fs,        0)                                         \
    X(ceil_w_s,  "ceil.w.s",  fd_fs,        0)                                         \
    X(floor_w_s, "floor.w.s", fd_fs,        0)                                         \
    X(cvt_d_s,   "cvt.d.s",   fd_fs,        0)                                         \
    X(cvt_w_s,   "cvt.w.s",   fd_fs,        0)                                         \
    X(cvt_l_s,   "cvt.l.s",   fd_fs,        0)                                         \
    X(c_f_s,     "c.f.s",     fs_ft,        0)                                         \
    X(c_un_s,    "c.un.s",    fs_ft,        0)                                         \
    X(c_eq_s,    "c.eq.s",    fs_ft,        0)                                         \
    X(c_ueq_s,   "c.ueq.s",   fs_ft,        0)                                         \
    X(c_olt_s,   "c.olt.s",   fs_ft,        0)                                         \
    X(c_ult_s,   "c.ult.s",   fs_ft,        0)                                         \
    X(c_ole_s,   "c.ole.s",   fs_ft,        0)                                         \
    X(c_ule_s,   "c.ule.s",   fs_ft,        0)                                         \
    X(c_sf_s,    "c.sf.s",    fs_ft,        0)                                         \
    X(c_ngle_s,  "c.ngle.s",  fs_ft,        0)                                         \
    X(c_seq_s,   "c.seq.s",   fs_ft,        0)                                         \
    X(c_ngl_s,   "c.ngl.s",   fs_ft,        0)                                         \
    X(c_lt_s,    "c.lt.s",    fs_ft,        0)                                         \
    X(c_nge_s,   "c.nge.s",   fs_ft,        0)                                         \
    X(c_le_s,    "c.le.s",    fs_ft,        0)                                         \
    X(c_ngt_s,   "c.ngt.s",   fs_ft,        0)                                         \
    /* coprocessor 1: double */                                                        \
    X(add_d,     "add.d",     fd_fs_ft,     0)                                         \
    X(sub_d,     "sub.d",     fd_fs_ft,     0)                                         \
    X(mul_d,     "mul.d",     fd_fs_ft,     0)                                         \
    X(div_d,     "div.d",     fd_fs_ft,     0)                                         \
    X(sqrt_d,    "sqrt.d",    fd_fs,        0)                                         \
    X(abs_d,     "abs.d",     fd_fs,        0)                                         \
    X(mov_d,     "mov.d",     fd_fs,        0)                                         \
    X(neg_d,     "neg.d",     fd_fs,        0)                                         \
    X(round_l_d, "round.l.d", fd_fs,        0)                                         \
    X(trunc_l_d, "trunc.l.d", fd_fs,        0)                                         \
    X(ceil_l_d,  "ceil.l.d",  fd_fs,        0)                                         \
    X(floor_l_d, "floor.l.d", fd_fs,        0)                                         \
    X(round_w_d, "round.w.d", fd_fs,        0)                                         \
    X(trunc_w_d, "trunc.w.d", fd_fs,        0)                                         \
    X(ceil_w_d,  "ceil.w.d",  fd_fs,        0)                                         \
    X(floor_w_d, "floor.w.d", fd_fs,        0)                                         \
    X(cvt_s_d,   "cvt.s.d",   fd_fs,        0)                                         \
    X(cvt_w_d,   "cvt.w.d",   fd_fs,        0)                                         \
    X(cvt_l_d,   "cvt.l.d",   fd_fs,        0)                                         \
    X(c_f_d,     "c.f.d",     fs_ft,        0)                                         \
    X(c_un_d,    "c.un.d",    fs_ft,        0)                                         \
    X(c_eq_d,    "c.eq.d",    fs_ft,        0)                                         \
    X(c_ueq_d,   "c.ueq.d",   fs_ft,        0)                                         \
    X(c_olt_d,   "c.olt.d",   fs_ft,        0)                                         \
    X(c_ult_d,   "c.ult.d",   fs_ft,        0)                                         \
    X(c_ole_d,   "c.ole.d",   fs_ft,        0)                                         \
    X(c_ule_d,   "c.ule.d",   fs_ft,        0)                                         \
    X(c_sf_d,    "c.sf.d",    fs_ft,        0)                                         \
    X(c_ngle_d,  "c.ngle.d",  fs_ft,        0)                                         \
    X(c_seq_d,   "c.seq.d",   fs_ft,        0)                                         \
    X(c_ngl_d,   "c.ngl.d",   fs_ft,        0)                                         \
    X(c_lt_d,    "c.lt.d",    fs_ft,        0)                                         \
    X(c_nge_d,   "c.nge.d",   fs_ft,        0)                                         \
    X(c_le_d,    "c.le.d",    fs_ft,        0)                                         \
    X(c_ngt_d,   "c.ngt.d",   fs_ft,        0)                                         \
    /* coprocessor 1: word and long */                                                 \
    X(cvt_s_w,   "cvt.s.w",   fd_fs,        0)                                         \
    X(cvt_d_w,   "cvt.d.w",   fd_fs,        0)                                         \
    X(cvt_s_l,   "cvt.s.l",   fd_fs,        0)                                         \
    X(cvt_d_l,   "cvt.d.l",   fd_fs,        0)                                         \
    /* coprocessor 2: moves and branches (the console has no coprocessor 2,      */  \
    /* but the encodings are defined and decode like their coprocessor-0 kin)   */  \
    X(mfc2,      "mfc2",      t_copreg,     WT)                                        \
    X(dmfc2,     "dmfc2",     t_copreg,     WT)                                        \
    X(cfc2,      "cfc2",      t_copreg,     WT)                                        \
    X(mtc2,      "mtc2",      t_copreg,     0)                                         \
    X(dmtc2,     "dmtc2",     t_copreg,     0)                                         \
    X(ctc2,      "ctc2",      t_copreg,     0)                                         \
    X(bc2f,      "bc2f",      branch,       BR | DS)                                   \
    X(bc2t,      "bc2t",      branch,       BR | DS)                                   \
    X(bc2fl,     "bc2fl",     branch,       BR | DS | LIKELY)                          \
    X(bc2tl,     "bc2tl",     branch,       BR | DS | LIKELY)                          \
    /* pseudo-instruction forms, reported in place of their base instruction   */   \
    /* only while switched on                                                  */   \
    X(b,         "b",         branch,       BR | DS | PSEUDO)                          \
    X(beqz,      "beqz",      s_branch,     BR | DS | PSEUDO)                          \
    X(bnez,      "bnez",      s_branch,     BR | DS | PSEUDO)                          \
    X(bal,       "bal",       branch,       BR | DS | LINK | PSEUDO)                   \
    X(move,      "move",      d_s,          WD | PSEUDO)                               \
    X(not_,      "not",       d_s,          WD | PSEUDO)                               \
    X(negu,      "negu",      d_t,          WD | PSEUDO)
// clang-format on
